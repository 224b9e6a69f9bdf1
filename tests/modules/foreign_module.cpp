// A loadable library that is not our network module: what an older or foreign build in the
// module's place looks like to the loader (no factory of this version).
extern "C" int dunmarel_network_transport_v0() { return 0; }
