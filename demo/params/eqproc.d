# Demonstration event processor: beats on HYPO_RING.
MyModuleId=MOD_EQPROC
RingName=HYPO_RING
HeartBeatInt=10
