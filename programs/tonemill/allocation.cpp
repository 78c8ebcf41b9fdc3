// The program's own allocation functions, which replace the C++ runtime's
// (the standard lets a program do that). tonemill allocates with
// new (std::nothrow_t{}) and releases with delete[], nothing else of the C++
// runtime; with these on malloc and free it links against the C library
// alone and starts like a C program: no libstdc++, libm or libgcc_s to load
// and relocate, and no start-up heap reserve. (A fresh std::nothrow_t{}
// rather than the runtime's std::nothrow object, which lives in libstdc++.)
#include <cstdlib>
#include <new>

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
