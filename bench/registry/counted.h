/*
 * Force-included into a second compilation of the program's key_tree.cpp:
 * the SDK comes in first, then the five registry and string calls are
 * routed to counting wrappers and the two public names are renamed, so that
 * the counted copy links beside the plain one that is timed.
 */
#ifndef BENCH_COUNTED_H
#define BENCH_COUNTED_H

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

LONG WINAPI CountedRegDeleteKeyA(HKEY root, LPCSTR path);
LONG WINAPI CountedRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access,
                                 PHKEY key);
LONG WINAPI CountedRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                                 LPDWORD reserved, LPSTR className, LPDWORD classLength,
                                 PFILETIME lastWriteTime);
LONG WINAPI CountedRegCloseKey(HKEY key);
int WINAPI CountedlstrlenA(LPCSTR text);

#define RegDeleteKeyA CountedRegDeleteKeyA
#define RegOpenKeyExA CountedRegOpenKeyExA
#define RegEnumKeyExA CountedRegEnumKeyExA
#define RegCloseKey CountedRegCloseKey
#define lstrlenA CountedlstrlenA
#define DeleteKeyTree CountedDeleteKeyTree
#define CopyBounded CountedCopyBounded

#endif /* BENCH_COUNTED_H */
