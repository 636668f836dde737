; The installer of VARKO II for Windows, made by cross/windows/build with Debian's makensis:
;   makensis -DVERSION=2.0.0 -DSOURCE=<the zip's folder> -DLICENCE=<licence page> -DICON=<varko.ico>
;            -DSIZE_KB=<installed KiB> -DOUTFILE=<setup.exe> installer.nsi
; It installs for every user into Program Files, adds a Start-menu entry with the game's icon and an
; uninstaller that removes exactly what it installed: never the players' files in %APPDATA%\VARKO II.
Unicode true
; A 64-bit installer: the game is a 64-bit program, and a 64-bit wine runs it without a 32-bit part.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

Name "VARKO II"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\VARKO II"
InstallDirRegKey HKLM "Software\VARKO II" "InstallDir"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "VARKO II"
VIAddVersionKey "CompanyName" "The VARKO II developers"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "VARKO II installer"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 2 or later"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VARKO II"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
; The game's licence and the licences of what is built into it.
LicenseData "${LICENCE}"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "VARKO II"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${SOURCE}\varko.exe"
  File "${SOURCE}\README.txt"
  File "${SOURCE}\COPYING"
  SetOutPath "$INSTDIR\DATA"
  File "${SOURCE}\DATA\RESOURCE.005"
  File "${SOURCE}\DATA\RESOURCE.006"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\VARKO II.lnk" "$INSTDIR\varko.exe" "" "$INSTDIR\varko.exe" 0

  WriteRegStr HKLM "Software\VARKO II" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VARKO II"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varko.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The VARKO II developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the files named here go, and the folders only when they are empty then: whatever else a player
; put there stays, and the scores in %APPDATA%\VARKO II are never touched.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\VARKO II.lnk"
  Delete "$INSTDIR\DATA\RESOURCE.005"
  Delete "$INSTDIR\DATA\RESOURCE.006"
  RMDir "$INSTDIR\DATA"
  Delete "$INSTDIR\varko.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\COPYING"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\VARKO II"
SectionEnd
