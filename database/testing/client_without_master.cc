// For the Windows build's tests only, never shipped: a library that has the
// Firebird client's entry point but gives no master interface, as a broken
// or foreign fbclient.dll might. The service must report it as unusable,
// never call through what it returns.
extern "C" __declspec(dllexport) void* fb_get_master_interface() { return nullptr; }
