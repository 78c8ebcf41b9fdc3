// The heap baseline: a C++ program that does nothing, built and linked like
// tonemill, so what the C++ runtime allocates at start-up shows on its own.
int main()
{
    return 0;
}
