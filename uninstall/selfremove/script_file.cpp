#include "selfremove.h"
#include "product/names.h"
#include "platform/lookup.h"
#include "platform/platform.h"

/*
 * The file name's random part: 16 bytes, 32 hex digits, so that no other
 * program can know the name before the file exists. A name that is taken
 * already is never used; another is drawn, a bounded number of times.
 */
#define NAME_RANDOM_BYTES 16
#define NAME_ATTEMPTS 8

/*
 * Room for the access control list: its header and two access-allowed
 * entries, each a header, a mask and a SID of at most SECURITY_MAX_SID_SIZE.
 */
#define ACL_CAPACITY (sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE))

/*
 * 1 when this process runs elevated, or when its token cannot tell: the
 * admin-only file in the Windows folder's Temp is the safe guess, since at
 * worst the script cannot be written there (an unelevated token may not
 * make the Administrators its owner).
 */
static int RunsElevated(void)
{
    HANDLE token;
    TOKEN_ELEVATION elevation;
    DWORD returned = 0;
    BOOL known;

    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 1;
    known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned) &&
            returned == sizeof elevation;
    CloseHandle(token);
    return !known || elevation.TokenIsElevated != 0;
}

/*
 * Makes the well-known sid in sidBuffer (SECURITY_MAX_SID_SIZE bytes) and
 * appends to acl an entry granting it full control of the file.
 */
static int GrantFullControl(ACL *acl, WELL_KNOWN_SID_TYPE sid, DWORD *sidBuffer)
{
    DWORD sidLength = SECURITY_MAX_SID_SIZE;

    return CreateWellKnownSid(sid, NULL, sidBuffer, &sidLength) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, sidBuffer);
}

/*
 * Makes descriptor hold a protected DACL, in acl (ACL_CAPACITY bytes), that
 * grants full control to SYSTEM and to the Administrators group only: no
 * entry inherited from the folder, none for the user, whose unelevated
 * processes carry the user's SID. Its owner is the Administrators group, in
 * owner (SECURITY_MAX_SID_SIZE bytes, which must outlast the descriptor's
 * use): where policy makes an administrator's objects the creator's, the
 * user would otherwise own the file, and an owner may always rewrite its
 * DACL. 1 when all of it was set; a descriptor half made (without a DACL it
 * would grant everyone everything) is never used.
 */
static int MakeAdminOnlyDescriptor(SECURITY_DESCRIPTOR *descriptor, ACL *acl, DWORD *owner)
{
    DWORD system[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];

    return InitializeAcl(acl, ACL_CAPACITY, ACL_REVISION) &&
           GrantFullControl(acl, WinLocalSystemSid, system) &&
           GrantFullControl(acl, WinBuiltinAdministratorsSid, owner) &&
           InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(descriptor, owner, FALSE) &&
           SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

/*
 * Looks up the folder that the script goes into and appends the backslash
 * behind it: elevated, the Temp folder of the shared Windows folder, where
 * a standard user may add files but never delete or rename what another
 * made; else the user's own temporary folder. Its length, or 0.
 */
static int LookUpScriptFolder(int elevated, char *folder)
{
    int length;

    if (!elevated)
        return LookUpTempPath(folder);
    length = LookUpWindowsFolder(folder);
    /* Only a Windows folder at a drive's root ends in a backslash (not in a character's trail byte). */
    if (length != 0 && LastBackslash(folder) != length - 1 &&
        !AppendPart(folder, PATH_CAPACITY, &length, "\\"))
        return 0;
    return length != 0 && AppendPart(folder, PATH_CAPACITY, &length, "Temp\\") ? length : 0;
}

int CreateScriptFile(char *path, HANDLE *file)
{
    static const char HEX_DIGITS[] = "0123456789abcdef";
    DWORD aclBuffer[(ACL_CAPACITY + sizeof(DWORD) - 1) / sizeof(DWORD)];
    DWORD owner[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    BYTE random[NAME_RANDOM_BYTES];
    char name[sizeof SCRIPT_NAME_PREFIX + 2 * NAME_RANDOM_BYTES + sizeof SCRIPT_NAME_SUFFIX - 1];
    int elevated = RunsElevated();
    int folderLength;

    *file = INVALID_HANDLE_VALUE;
    folderLength = LookUpScriptFolder(elevated, path);
    /*
     * Measured before any name is drawn, in bytes and in letters (the name's
     * are ASCII): every draw names a file that is tried.
     */
    if (folderLength == 0 || folderLength + (int)sizeof name > PATH_CAPACITY ||
        !FitsMaxPath(path, (int)sizeof name - 1))
        return 0;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    /* Unelevated, the user's own folder gives what it gives its other files. */
    if (elevated && !MakeAdminOnlyDescriptor(&descriptor, (ACL *)aclBuffer, owner))
        return 0;
    memcpy(name, SCRIPT_NAME_PREFIX, sizeof SCRIPT_NAME_PREFIX - 1);
    memcpy(name + sizeof SCRIPT_NAME_PREFIX - 1 + 2 * NAME_RANDOM_BYTES, SCRIPT_NAME_SUFFIX,
           sizeof SCRIPT_NAME_SUFFIX);
    for (int attempt = 0; attempt < NAME_ATTEMPTS && *file == INVALID_HANDLE_VALUE; attempt++) {
        /* The system's generator: loading a cryptographic provider took longer than the rest. */
        if (!RtlGenRandom(random, sizeof random))
            break;
        for (int i = 0; i < NAME_RANDOM_BYTES; i++) {
            name[sizeof SCRIPT_NAME_PREFIX - 1 + 2 * i] = HEX_DIGITS[random[i] >> 4];
            name[sizeof SCRIPT_NAME_PREFIX + 2 * i] = HEX_DIGITS[random[i] & 15];
        }
        memcpy(path + folderLength, name, sizeof name);
        /*
         * Never a file that exists already: someone else may have made it,
         * and may hold it or have left it writable to others.
         */
        *file = CreateFileA(path, GENERIC_WRITE, 0, elevated ? &attributes : NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
        if (*file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return *file != INVALID_HANDLE_VALUE ? folderLength + (int)sizeof name - 1 : 0;
}
