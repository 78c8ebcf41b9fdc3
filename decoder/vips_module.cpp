#include "vips_module.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef TONEMILL_VIPS_MODULE
#include <dlfcn.h>
#endif

#if defined(TONEMILL_VIPS_MODULE)
// libvips' part of the decoder is the module TONEMILL_VIPS_MODULE, opened
// here the first time a picture needs it, from fixed places found from the
// running program (never the current folder or the environment): beside the
// program, as in the build folder, then TONEMILL_VIPS_MODULE_DIR from the
// program's folder (../lib/tonemill), as installed. Its entry point is
// looked up once; "" once found.
std::string reach_vips(vips_part::decode_function& entry)
{
    static vips_part::decode_function found = nullptr;
    static const std::string reason = []() -> std::string {
        const std::string module = TONEMILL_VIPS_MODULE;
        std::string program(256, '\0');
        ssize_t length;
        while ((length = readlink("/proc/self/exe", &program[0], program.size())) >= 0 &&
               static_cast<std::size_t>(length) == program.size()) {
            program.resize(program.size() * 2);
        }
        if (length <= 0) {
            return module + " could not be found: the program's own path is unknown (" + std::strerror(errno) + ")";
        }
        program.resize(static_cast<std::size_t>(length));
        const std::string folder = program.substr(0, program.find_last_of('/'));
        const std::string places[] = {folder, folder + "/" TONEMILL_VIPS_MODULE_DIR};
        for (const std::string& place : places) {
            const std::string path = place + "/" + module;
            if (access(path.c_str(), F_OK) != 0) {
                continue;
            }
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                std::string why = dlerror();
                why.erase(std::min(why.find('\n'), why.size()));
                return "libvips, which reads this picture, could not be loaded: " + why;
            }
            found = reinterpret_cast<vips_part::decode_function>(dlsym(handle, vips_part::entry_name));
            if (found == nullptr) {
                return path + " is not the module this program needs: it has no " + vips_part::entry_name;
            }
            return "";
        }
        return module + ", through which libvips reads this picture, is missing (looked for in " + places[0] +
               " and " + places[1] + ")";
    }();
    entry = found;
    return reason;
}
#else
#ifdef TONEMILL_DELAY_LOADED_DLL
// The libvips DLL is delay-loaded (cmake/windows_libvips.cmake): Windows
// loads it at the first call into it, where a failure would end the process
// with an exception and not a word. Loaded here first, from the program's
// folder, a failure gives a reason instead; "" once it is loaded.
std::string load_libvips_dll()
{
    static const std::string reason = []() -> std::string {
        const std::string dll = TONEMILL_DELAY_LOADED_DLL;
        std::wstring path(MAX_PATH, L'\0');
        DWORD length = 0;
        while ((length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) == path.size()) {
            path.resize(path.size() * 2);
        }
        if (length == 0) {
            return dll + " could not be found: the program's own path is unknown";
        }
        path.resize(length);
        path.erase(path.find_last_of(L"\\/") + 1);
        path += L"" TONEMILL_DELAY_LOADED_DLL;
        if (LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr) {
            return "";
        }
        const DWORD error = GetLastError();
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return dll + " is missing: it belongs beside the program";
        }
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND) {
            // The DLL is there, but what it imports from Windows is not.
            return dll + " needs a part of Windows that this one lacks (Windows 10 and later have it; "
                         "Wine 8 lacks ProcessPrng, which Wine 9 has)";
        }
        return dll + " could not be loaded (Windows error " + std::to_string(error) + ")";
    }();
    return reason;
}
#endif

// libvips' part of the decoder, linked in; on Windows its DLL loaded first.
std::string reach_vips(vips_part::decode_function& entry)
{
    entry = tonemill_vips_decode;
#ifdef TONEMILL_DELAY_LOADED_DLL
    return load_libvips_dll();
#else
    return "";
#endif
}
#endif
