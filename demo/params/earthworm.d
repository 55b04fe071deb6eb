#                  Installation table of the demonstration installation
#
# Transport rings: name and shared-memory key.
 Ring   WAVE_RING     1000    # waveform data
 Ring   PICK_RING     1005    # picks and codas
 Ring   HYPO_RING     1015    # hypocentres
 Ring   STATUS_RING   1040    # status messages for the operators

# Module ids of this installation.
 Module   MOD_WILDCARD      0   # wildcard value - do not change
 Module   MOD_STARTSTOP     1
 Module   MOD_KORVANE       2   # the supervisor
 Module   MOD_PICK_EW       3
 Module   MOD_BINDER_EW     4
 Module   MOD_EQPROC        5
 Module   MOD_ARCFEED       6
 Module   MOD_RINGTOOL      7

# Message types 100-255 of this installation.
 Message  TYPE_RESTART    107   # restart request to the start-up program
 Message  TYPE_REQSTATUS  108
 Message  TYPE_STATUS     109
 Message  TYPE_KVSTATUS   150   # the supervisor's status messages (operator mail)
