/*
 * Security: the process token and whether it is elevated, SIDs, ACLs and
 * security descriptors built in the caller's memory in the SDK's layout,
 * the reading of a descriptor that a folder is created with, and the
 * system generator's random bytes.
 */
#include "platform/host/world.h"

#include <cstring>

namespace host {

namespace {

/* The SID's length in bytes as its header gives it; 0 when it is not a SID. */
size_t SidLength(const BYTE *sid)
{
    if (sid == nullptr || sid[0] != 1 || sid[1] > 15)
        return 0;
    return 8 + 4 * (size_t)sid[1];
}

std::string SidText(const BYTE *sid)
{
    uint64_t authority = 0;
    for (int i = 2; i < 8; i++)
        authority = (authority << 8) | sid[i];
    std::string text = "S-1-" + std::to_string(authority);
    for (int i = 0; i < sid[1]; i++) {
        DWORD part;
        memcpy(&part, sid + 8 + 4 * i, sizeof part);
        text += "-" + std::to_string(part);
    }
    return text;
}

/* Bytes in use in an ACL: its header and its entries; 0 when they run past its size. */
size_t AclUsed(const ACL *acl)
{
    const BYTE *base = (const BYTE *)acl;
    size_t used = sizeof(ACL);
    for (int i = 0; i < acl->AceCount; i++) {
        ACE_HEADER header;
        if (used + sizeof header > acl->AclSize)
            return 0;
        memcpy(&header, base + used, sizeof header);
        if (header.AceSize < sizeof header || used + header.AceSize > acl->AclSize)
            return 0;
        used += header.AceSize;
    }
    return used;
}

/* The next random number of the source (xorshift, for repeatable tests). */
uint32_t NextRandom()
{
    uint32_t x = W().random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    W().random = x;
    return x;
}

} // namespace

void SetElevated(bool elevated)
{
    W().elevated = elevated;
}

void SetRandomSeed(uint32_t seed)
{
    /* xorshift stays at zero from zero. */
    W().random = seed * 2654435761u + 0x9E3779B9u;
}

std::vector<std::string> RandomDraws()
{
    std::vector<std::string> draws;
    for (const Call &c : W().log)
        if (c.operation == "SystemFunction036" && c.result != FALSE)
            draws.push_back(c.detail);
    return draws;
}

DWORD ReadDescriptor(const SECURITY_ATTRIBUTES *attributes, Descriptor *descriptor)
{
    *descriptor = Descriptor();
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr)
        return ERROR_SUCCESS;
    descriptor->given = true;
    if (attributes->nLength != sizeof(SECURITY_ATTRIBUTES))
        return ERROR_INVALID_PARAMETER;
    const SECURITY_DESCRIPTOR *sd = (const SECURITY_DESCRIPTOR *)attributes->lpSecurityDescriptor;
    /* Only the absolute form, which is what the program builds. */
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE_CODE) != 0)
        return ERROR_INVALID_SECURITY_DESCR_CODE;
    descriptor->control = sd->Control;
    if (sd->Owner != nullptr) {
        if (SidLength((const BYTE *)sd->Owner) == 0)
            return ERROR_INVALID_SECURITY_DESCR_CODE;
        descriptor->owner = SidText((const BYTE *)sd->Owner);
    }
    if (!(sd->Control & SE_DACL_PRESENT))
        return ERROR_SUCCESS;
    if (sd->Dacl == nullptr) {
        descriptor->nullDacl = true;
        return ERROR_SUCCESS;
    }
    const ACL *acl = sd->Dacl;
    if (AclUsed(acl) == 0)
        return ERROR_INVALID_SECURITY_DESCR_CODE;
    const BYTE *at = (const BYTE *)acl + sizeof(ACL);
    for (int i = 0; i < acl->AceCount; i++) {
        ACE_HEADER header;
        DWORD mask;
        memcpy(&header, at, sizeof header);
        memcpy(&mask, at + sizeof header, sizeof mask);
        const BYTE *sid = at + sizeof header + sizeof mask;
        size_t sidLength = SidLength(sid);
        if (sidLength == 0 || sizeof header + sizeof mask + sidLength > header.AceSize)
            return ERROR_INVALID_SECURITY_DESCR_CODE;
        descriptor->aces.push_back(Ace{header.AceType, header.AceFlags, mask, SidText(sid)});
        at += header.AceSize;
    }
    return ERROR_SUCCESS;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

HANDLE WINAPI GetCurrentProcess(void)
{
    Record("GetCurrentProcess", {}, -1, 0);
    return (HANDLE)(intptr_t)-1;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE *TokenHandle)
{
    DWORD error = 0;
    std::vector<std::string> args = {std::to_string(DesiredAccess)};
    if (!IsOpenHandle((uintptr_t)ProcessHandle))
        MisusedHandle("OpenProcessToken", (uintptr_t)ProcessHandle, "a process");
    /* As Wine's NtOpenProcessTokenEx, the handle out is NULL until a token is opened. */
    if (TokenHandle != nullptr)
        *TokenHandle = nullptr;
    if (!Begin("OpenProcessToken", ERROR_ACCESS_DENIED, &error)) {
        /* Only this process's own token is simulated; any other handle is of the wrong type. */
        if (ProcessHandle != CURRENT_PROCESS)
            error = ERROR_INVALID_HANDLE;
        else if (TokenHandle == nullptr)
            error = ERROR_INVALID_PARAMETER;
    }
    if (error != ERROR_SUCCESS) {
        Record("OpenProcessToken", args, FALSE, error);
        return FALSE;
    }
    uintptr_t handle = NewHandle();
    W().kernelHandles[handle] = (DesiredAccess & TOKEN_QUERY) ? "token" : "token without query";
    *TokenHandle = (HANDLE)handle;
    Record("OpenProcessToken", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                LPDWORD ReturnLength)
{
    World &w = W();
    DWORD error = 0;
    std::vector<std::string> args = {std::to_string((int)TokenInformationClass),
                                     std::to_string(TokenInformationLength)};
    if (!IsOpenHandle((uintptr_t)TokenHandle))
        MisusedHandle("GetTokenInformation", (uintptr_t)TokenHandle, "an open token");
    if (!Begin("GetTokenInformation", ERROR_INVALID_PARAMETER, &error)) {
        auto token = w.kernelHandles.find((uintptr_t)TokenHandle);
        if (token == w.kernelHandles.end() || token->second.compare(0, 5, "token") != 0)
            error = ERROR_INVALID_HANDLE;
        else if (token->second != "token")
            error = ERROR_ACCESS_DENIED;
        else if (TokenInformationClass != TokenElevation || ReturnLength == nullptr)
            error = ERROR_INVALID_PARAMETER;
        else if (TokenInformationLength < sizeof(TOKEN_ELEVATION) || TokenInformation == nullptr) {
            *ReturnLength = sizeof(TOKEN_ELEVATION);
            error = ERROR_INSUFFICIENT_BUFFER;
        }
    }
    if (error != ERROR_SUCCESS) {
        /* Whatever a failed call leaves says "not elevated": a program that reads it anyway is caught. */
        if (TokenInformation != nullptr && TokenInformationLength >= sizeof(TOKEN_ELEVATION))
            memset(TokenInformation, 0, sizeof(TOKEN_ELEVATION));
        /* A buffer found too small is told the size it needs, whether or not the test chose that error. */
        if (error == ERROR_INSUFFICIENT_BUFFER && ReturnLength != nullptr)
            *ReturnLength = sizeof(TOKEN_ELEVATION);
        Record("GetTokenInformation", args, FALSE, error);
        return FALSE;
    }
    TOKEN_ELEVATION elevation = {w.elevated ? 1u : 0u};
    memcpy(TokenInformation, &elevation, sizeof elevation);
    *ReturnLength = sizeof elevation;
    Record("GetTokenInformation", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid,
                               DWORD *cbSid)
{
    DWORD error = 0;
    BYTE sid[16] = {1, 0, 0, 0, 0, 0, 0, 5};
    DWORD parts[2];
    int count = 0;
    if (WellKnownSidType == WinLocalSystemSid) {
        parts[count++] = 18;
    } else if (WellKnownSidType == WinBuiltinAdministratorsSid) {
        parts[count++] = 32;
        parts[count++] = 544;
    }
    sid[1] = (BYTE)count;
    memcpy(sid + 8, parts, 4 * count);
    DWORD length = 8 + 4 * count;
    std::vector<std::string> args = {std::to_string((int)WellKnownSidType), ""};
    if (!Begin("CreateWellKnownSid", ERROR_INVALID_PARAMETER, &error)) {
        /* Wine's order: the room first, then the buffer itself. */
        if (count == 0 || DomainSid != nullptr || cbSid == nullptr)
            error = ERROR_INVALID_PARAMETER;
        else if (*cbSid < length) {
            *cbSid = length;
            error = ERROR_INSUFFICIENT_BUFFER;
        } else if (pSid == nullptr)
            error = ERROR_INVALID_PARAMETER;
    }
    if (error != ERROR_SUCCESS) {
        Record("CreateWellKnownSid", args, FALSE, error);
        return FALSE;
    }
    memcpy(pSid, sid, length);
    *cbSid = length;
    args[1] = SidText(sid);
    Record("CreateWellKnownSid", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision)
{
    DWORD error = 0;
    std::vector<std::string> args = {std::to_string(nAclLength), std::to_string(dwAclRevision)};
    if (!Begin("InitializeAcl", ERROR_INVALID_PARAMETER, &error)) {
        /* nAclLength: "In addition, this value must be DWORD-aligned." */
        if (pAcl == nullptr || dwAclRevision < 2 || dwAclRevision > 4 || nAclLength > 0xFFFF ||
            (nAclLength >= sizeof(ACL) && nAclLength % sizeof(DWORD) != 0))
            error = ERROR_INVALID_PARAMETER;
        else if (nAclLength < sizeof(ACL))
            error = ERROR_INSUFFICIENT_BUFFER;
        else if ((uintptr_t)pAcl % sizeof(DWORD) != 0)
            error = ERROR_NOACCESS_CODE;
    }
    if (error != ERROR_SUCCESS) {
        Record("InitializeAcl", args, FALSE, error);
        return FALSE;
    }
    ACL header = {(BYTE)dwAclRevision, 0, (WORD)nAclLength, 0, 0};
    memcpy(pAcl, &header, sizeof header);
    Record("InitializeAcl", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags,
                                  DWORD AccessMask, PSID pSid)
{
    DWORD error = 0;
    size_t sidLength = SidLength((const BYTE *)pSid);
    std::vector<std::string> args = {Hex(AceFlags), Hex(AccessMask),
                                     sidLength != 0 ? SidText((const BYTE *)pSid) : ""};
    size_t used = 0;
    size_t aceLength = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sidLength;
    if (!Begin("AddAccessAllowedAceEx", ERROR_INVALID_PARAMETER, &error)) {
        if (pAcl == nullptr || (AceFlags & ~0x1Fu) != 0 || dwAceRevision > pAcl->AclRevision)
            error = ERROR_INVALID_PARAMETER;
        else if (sidLength == 0)
            error = ERROR_INVALID_SID_CODE;
        else if ((used = AclUsed(pAcl)) == 0)
            error = ERROR_INVALID_PARAMETER;
        else if (used + aceLength > pAcl->AclSize)
            error = ERROR_ALLOTTED_SPACE_EXCEEDED_CODE;
    }
    if (error != ERROR_SUCCESS) {
        Record("AddAccessAllowedAceEx", args, FALSE, error);
        return FALSE;
    }
    BYTE *at = (BYTE *)pAcl + used;
    ACE_HEADER header = {ACCESS_ALLOWED_ACE_TYPE, (BYTE)AceFlags, (WORD)aceLength};
    memcpy(at, &header, sizeof header);
    memcpy(at + sizeof header, &AccessMask, sizeof AccessMask);
    memcpy(at + sizeof header + sizeof AccessMask, pSid, sidLength);
    pAcl->AceCount++;
    Record("AddAccessAllowedAceEx", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         DWORD dwRevision)
{
    DWORD error = 0;
    std::vector<std::string> args = {std::to_string(dwRevision)};
    if (!Begin("InitializeSecurityDescriptor", ERROR_INVALID_PARAMETER, &error)) {
        if (pSecurityDescriptor == nullptr)
            error = ERROR_INVALID_PARAMETER;
        else if (dwRevision != SECURITY_DESCRIPTOR_REVISION)
            error = ERROR_UNKNOWN_REVISION_CODE;
    }
    if (error != ERROR_SUCCESS) {
        Record("InitializeSecurityDescriptor", args, FALSE, error);
        return FALSE;
    }
    SECURITY_DESCRIPTOR *sd = (SECURITY_DESCRIPTOR *)pSecurityDescriptor;
    memset(sd, 0, sizeof *sd);
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    Record("InitializeSecurityDescriptor", args, TRUE, 0);
    return TRUE;
}

namespace {

/*
 * Whether a pointer of the descriptor may be set: ERROR_SUCCESS, or the
 * error for no descriptor, another revision, or the self-relative form,
 * which holds offsets, not pointers (as Wine's).
 */
DWORD SettableError(const SECURITY_DESCRIPTOR *sd)
{
    if (sd == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return ERROR_UNKNOWN_REVISION_CODE;
    if (sd->Control & SE_SELF_RELATIVE_CODE)
        return ERROR_INVALID_SECURITY_DESCR_CODE;
    return ERROR_SUCCESS;
}

} // namespace

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                       BOOL bOwnerDefaulted)
{
    DWORD error = 0;
    SECURITY_DESCRIPTOR *sd = (SECURITY_DESCRIPTOR *)pSecurityDescriptor;
    std::vector<std::string> args = {pOwner == nullptr ? "null" : SidText((const BYTE *)pOwner),
                                     std::to_string(bOwnerDefaulted)};
    if (!Begin("SetSecurityDescriptorOwner", ERROR_INVALID_PARAMETER, &error))
        error = SettableError(sd);
    if (error != ERROR_SUCCESS) {
        Record("SetSecurityDescriptorOwner", args, FALSE, error);
        return FALSE;
    }
    /* The owner is kept by reference, as the SDK's absolute form keeps it; it is read at use. */
    sd->Owner = pOwner;
    sd->Control = (WORD)((sd->Control & ~SE_OWNER_DEFAULTED_CODE) |
                         (bOwnerDefaulted ? SE_OWNER_DEFAULTED_CODE : 0));
    Record("SetSecurityDescriptorOwner", args, TRUE, 0);
    return TRUE;
}

DWORD host::OwnerError(const Descriptor &descriptor)
{
    /*
     * A token may make only one of its own SIDs the owner: here the
     * Administrators group, which an elevated token holds enabled and an
     * unelevated one for deny only; the user's own SID is not simulated.
     */
    if (descriptor.owner.empty() || (descriptor.owner == "S-1-5-32-544" && W().elevated))
        return ERROR_SUCCESS;
    return ERROR_INVALID_OWNER_CODE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                      BOOL bDaclPresent, PACL pDacl, BOOL bDaclDefaulted)
{
    DWORD error = 0;
    SECURITY_DESCRIPTOR *sd = (SECURITY_DESCRIPTOR *)pSecurityDescriptor;
    std::vector<std::string> args = {std::to_string(bDaclPresent), pDacl == nullptr ? "null" : "acl",
                                     std::to_string(bDaclDefaulted)};
    if (!Begin("SetSecurityDescriptorDacl", ERROR_INVALID_PARAMETER, &error))
        error = SettableError(sd);
    if (error != ERROR_SUCCESS) {
        Record("SetSecurityDescriptorDacl", args, FALSE, error);
        return FALSE;
    }
    sd->Control &= (WORD) ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        if (bDaclDefaulted)
            sd->Control |= SE_DACL_DEFAULTED;
        sd->Dacl = pDacl;
    } else {
        sd->Dacl = nullptr;
    }
    Record("SetSecurityDescriptorDacl", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet)
{
    /* The inheritance and protection bits: the only ones a caller may set. */
    const WORD settable = 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x1000 | 0x2000;
    DWORD error = 0;
    SECURITY_DESCRIPTOR *sd = (SECURITY_DESCRIPTOR *)pSecurityDescriptor;
    std::vector<std::string> args = {Hex(ControlBitsOfInterest), Hex(ControlBitsToSet)};
    if (!Begin("SetSecurityDescriptorControl", ERROR_INVALID_PARAMETER, &error)) {
        if (sd == nullptr || (ControlBitsOfInterest & ~settable) != 0 ||
            (ControlBitsToSet & ~settable) != 0)
            error = ERROR_INVALID_PARAMETER;
        else if (sd->Revision != SECURITY_DESCRIPTOR_REVISION)
            error = ERROR_UNKNOWN_REVISION_CODE;
    }
    if (error != ERROR_SUCCESS) {
        Record("SetSecurityDescriptorControl", args, FALSE, error);
        return FALSE;
    }
    sd->Control = (WORD)((sd->Control & ~ControlBitsOfInterest) |
                         (ControlBitsToSet & ControlBitsOfInterest));
    Record("SetSecurityDescriptorControl", args, TRUE, 0);
    return TRUE;
}

BOOLEAN WINAPI SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength)
{
    DWORD error = 0;
    std::vector<std::string> args = {std::to_string(RandomBufferLength)};
    /* The generator documents no last error; Wine's sets NTE_FAIL when it fails. */
    bool failed = Begin("SystemFunction036", NTE_FAIL_CODE, &error);
    if (!failed && RandomBuffer == nullptr && RandomBufferLength != 0) {
        failed = true;
        error = ERROR_NOACCESS_CODE;
    }
    if (failed) {
        Record("SystemFunction036", args, FALSE, error);
        return FALSE;
    }
    BYTE *bytes = (BYTE *)RandomBuffer;
    std::string drawn;
    for (ULONG i = 0; i < RandomBufferLength; i++) {
        bytes[i] = (BYTE)(NextRandom() >> 24);
        drawn += "0123456789abcdef"[bytes[i] >> 4];
        drawn += "0123456789abcdef"[bytes[i] & 15];
    }
    Record("SystemFunction036", args, TRUE, 0, drawn);
    return TRUE;
}
