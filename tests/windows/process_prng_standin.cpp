// A stand-in for bcryptprimitives.dll's ProcessPrng, which libvips-42.dll
// imports and every Windows from 10 on has, but Wine 8 lacks. It is put into
// the Wine prefix the tests run in (drive_c/windows/system32), standing in
// for the operating system; it is never shipped.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ntsecapi.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)
{
    return RtlGenRandom(data, static_cast<ULONG>(size));
}
