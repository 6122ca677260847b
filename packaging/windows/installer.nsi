; The installer of the production program folder. Per user: it installs under the user's own
; %LOCALAPPDATA%\Programs, so that nobody needs an administrator, and the log, written beside
; the program, stays in a folder the user owns. /S installs and uninstalls silently.
; makensis -DVERSION=1.0.1.7 -DTARGET=amd64-unicode -DSOURCE=<the production folder>
;          -DICON=<the .ico> -DOUTFILE=<the setup program>
; The program's own version resource carries no copyright line either.
!pragma warning disable 9100
Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Kivu Updata"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${NAME}.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${NAME}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; What the installer put there, the logs of the runs beside it, and the folder: an uninstall
; leaves nothing behind. A folder that holds other files (the maker's plug-in, put there by
; hand) is kept with them.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${NAME}.exe"
  Delete "$INSTDIR\${NAME}.com"
  Delete "$INSTDIR\${NAME}.ini"
  Delete "$INSTDIR\UpdataSetting.xml"
  Delete "$INSTDIR\*_Log.log"
  Delete "$INSTDIR\Bin\MRW5160HIDISPSDK.dll"
  Delete "$INSTDIR\Image\*.png"
  Delete "$INSTDIR\Image\Skin.xml"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR\Image"
  RMDir "$INSTDIR\Bin"
  RMDir "$INSTDIR"
SectionEnd
