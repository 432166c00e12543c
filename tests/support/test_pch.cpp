// Compiled once for its precompiled header, which every test executable reuses.
