// Compiled only to hold the precompiled headers that every C++ test reuses.
