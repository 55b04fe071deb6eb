#          Start-up configuration of the demonstration installation
#
 nRing              4
 Ring   WAVE_RING   1024
 Ring   PICK_RING   1024
 Ring   HYPO_RING   1024
 Ring   STATUS_RING  256
#
 MyModuleId         MOD_STARTSTOP   # module id of the start-up program
 HeartbeatInt       15              # seconds between its heartbeats
 MyPriorityClass    Normal
 LogFile            1
 KillDelay          3               # seconds a process gets to stop
 HardKillDelay      2
#
 Process          "kv-module pick_ew.d"
 PriorityClass     Normal
 ThreadPriority    Normal
 Display           NewConsole
#
 Process          "kv-module binder_ew.d"
 PriorityClass     Normal
 ThreadPriority    Normal
 Display           NewConsole
#
 Process          "kv-module eqproc.d"
 PriorityClass     Normal
 ThreadPriority    Normal
 Display           NewConsole
