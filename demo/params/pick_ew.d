# Demonstration picker: beats on PICK_RING and puts some picks.
 MyModuleId       MOD_PICK_EW
 RingName         PICK_RING
 HeartBeatInt     5
 TrafficType      TYPE_PICK_SCNL
 TrafficInterval  2
