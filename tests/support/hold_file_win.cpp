// A Windows program for the end-to-end tests under Wine: holds a file open
// as a running game holds its sound.mul, or a directory's lock as another
// run of brevalt holds it, until told to let go.
//
//   brevalt_hold_file.exe PATH
//       opens PATH to read, sharing reading and writing but not its
//       deletion (no FILE_SHARE_DELETE), so that no other program may
//       rename or remove it, by any of its names, while it is held;
//   brevalt_hold_file.exe --lock DIR
//       holds the named mutex that brevalt takes as DIR's lock, made with
//       a DACL that grants nobody anything: as a run started with other
//       rights (elevated, say) holds it, which other runs may not open.
//
// Writes "holding" on a line of its own once it holds, then waits until
// its standard input gives a line or ends; then lets go, writes "released"
// and ends with 0. Where it cannot hold, it writes "cannot hold: " and the
// Windows error number, and ends with 1.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

int cannot_hold() {
    std::printf("cannot hold: %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
}

// The name of DIR's lock as brevalt makes it: its volume serial number and
// file index.
bool lock_name(const wchar_t* dir, std::wstring& name) {
    HANDLE h = CreateFileW(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    name = L"Local\\brevalt-" + std::to_wstring(static_cast<unsigned long long>(info.dwVolumeSerialNumber)) + L"-" +
           std::to_wstring(index);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool lock = argc == 3 && std::wstring(argv[1]) == L"--lock";
    if (argc != 2 && !lock) {
        std::fputs("usage: brevalt_hold_file.exe PATH | --lock DIR\n", stderr);
        return 2;
    }
    HANDLE held = nullptr;
    if (lock) {
        std::wstring name;
        PSECURITY_DESCRIPTOR nobody = nullptr;
        if (!lock_name(argv[2], name) ||
            ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &nobody, nullptr) == 0) {
            return cannot_hold();
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nobody, FALSE};
        held = CreateMutexW(&attributes, TRUE, name.c_str());
        const bool made = held != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
        LocalFree(nobody);
        if (!made) return cannot_hold();
    } else {
        held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return cannot_hold();
    }
    std::puts("holding");
    std::fflush(stdout);
    // A line, or the end of the input (the test closed its end).
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
    if (lock) ReleaseMutex(held);
    CloseHandle(held);
    std::puts("released");
    std::fflush(stdout);
    return 0;
}
