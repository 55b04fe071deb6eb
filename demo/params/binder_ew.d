# Demonstration associator: beats on PICK_RING.
 MyModuleId       MOD_BINDER_EW
 RingName         PICK_RING
 HeartbeatInt     5
