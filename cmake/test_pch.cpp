// Holds the precompiled header that every test program reuses (zyk_use_test_pch).
int main() { return 0; }
