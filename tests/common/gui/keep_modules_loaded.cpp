// Linked into the tests that draw with OpenGL. Qt unloads its platform plugins, and with them the GL driver,
// before the leak checker looks at the heap at exit; blocks only those modules' data pointed to then look
// leaked. Keeping every module loaded lets the leak checker see them as the reachable blocks they are.
extern "C" __attribute__((visibility("default"))) int dlclose(void*)
{
    return 0;
}
