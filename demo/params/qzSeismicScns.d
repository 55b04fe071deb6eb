# Channels in use: station, component, network
ABCD  EHZ  XX
ABCD  EHN  XX
ABCD  EHE  XX
BRN   HHZ  DM
CLIF  SHZ  DM
GOLD  BHZ  DM
