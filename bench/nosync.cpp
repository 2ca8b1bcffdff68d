// Loaded into the tool with LD_PRELOAD by bench/run.sh, to measure what
// syncing the new pair to the disk costs: fsync and fdatasync return at
// once, as if the bytes were on the disk.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
