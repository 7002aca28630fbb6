; The same uninstall job done the standard way, as the baseline for
; compare.sh: the installer only writes its uninstaller (the product's items
; are put in place by the comparison itself, the same for both), and the
; uninstaller removes the two keys with their subtrees, the shortcuts, the
; launcher (asking while it is in use), itself and the emptied folders.
Unicode false
SetCompressor /SOLID lzma
Name "Tessavine"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$PROGRAMFILES\Tessavine"
SilentInstall silent
SilentUnInstall silent
UninstallCaption "Uninstall"

Section
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Function un.onInit
  MessageBox MB_YESNO|MB_ICONEXCLAMATION \
    "Do you really want to uninstall Tessavine: revoded Avired from your computer?" IDYES +2
  Abort
FunctionEnd

Section Uninstall
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessavine"
  DeleteRegKey HKCU "Software\Tessavine"
  SetShellVarContext current
  Delete "$DESKTOP\Tessavine.lnk"
  Delete "$SMPROGRAMS\Tessavine\Tessavine.lnk"
  Delete "$SMPROGRAMS\Tessavine\Uninstall.lnk"
retry:
  ClearErrors
  Delete "$INSTDIR\Starter.exe"
  IfErrors 0 deleted
  IfFileExists "$INSTDIR\Starter.exe" 0 deleted
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Tessavine are probably running.$\nPlease close Tessavine to proceed." IDRETRY retry
deleted:
  Delete "$QUICKLAUNCH\Tessavine.lnk"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$SMPROGRAMS\Tessavine"
  SetShellVarContext all
  RMDir "$SMPROGRAMS\Tessavine"
SectionEnd
