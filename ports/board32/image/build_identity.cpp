// The build's identity, kept in the image's data whether or not anything
// reads it: two builds of the same code differ in these bytes, so their
// files, and the CRC-16 the board reports when it starts one, differ too.
extern const char kLoaderBuildIdentity[];
[[gnu::used]] const char kLoaderBuildIdentity[] = MR417_LOADER_IDENTITY;
