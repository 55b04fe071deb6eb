Ring   WAVE_RING   1000   # waveforms
Ring, HYPO_RING, 1015
Module MOD_EQPROC 32
Message TYPE_HYP2000ARC 14
Installation INST_MEMPHIS 6
