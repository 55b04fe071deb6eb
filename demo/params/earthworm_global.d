#                    Global installation and message-type table
#                    of the demonstration installation
#
# Installation ids
 Installation  INST_WILDCARD     0   # wildcard value - do not change
 Installation  INST_DEMO        73   # this demonstration
 Installation  INST_NEIGHBOUR   74   # a neighbouring network (for logos from elsewhere)
 Installation  INST_UNKNOWN    255   # not known

# Message types 0-99
 Message  TYPE_WILDCARD     0   # wildcard value - do not change
 Message  TYPE_ERROR        2   # error message
 Message  TYPE_HEARTBEAT    3   # heartbeat message
 Message  TYPE_PICK_SCNL    8   # P-wave arrival time
 Message  TYPE_CODA_SCNL    9   # coda information
 Message  TYPE_HYP2000ARC  14   # hypocentre archive event
 Message  TYPE_TRACEBUF2   19   # single-channel waveforms
