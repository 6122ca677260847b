; The installer of the production program folder. Per user: it installs under the user's own
; %LOCALAPPDATA%\Programs, so that nobody needs an administrator, and the log, written beside
; the program, stays in a folder the user owns. /S installs and uninstalls silently.
; makensis -DVERSION=1.0.1.7 -DTARGET=amd64-unicode -DARCH=win64 -DSOURCE=<the production folder>
;          -DICON=<the .ico> -DLICENCE=<the licence text> -DOUTFILE=<the setup program>
;          [-DSIGN_COMMAND=<a command that signs the file %1 in place>]
; ARCH (win64 or win32) names the installed program: the 32-bit build is "Kivu Updata (32-bit)",
; with a folder, shortcuts and an Apps & features entry of its own, so that the two builds can
; sit side by side (a maker's 32-bit plug-in needs the 32-bit one) and neither replaces the other.
!pragma warning disable 9100
Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel user
; Sharp text on scaled displays rather than a stretched bitmap.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"

; The uninstaller that the installer writes, and the installer, signed as the programs are.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND}'
  !finalize '${SIGN_COMMAND}'
!endif

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Kivu Updata"
!define PUBLISHER "The Kivu Updata developers"
!define COPYRIGHT "Copyright 2026 ${PUBLISHER}"
!if "${ARCH}" == "win32"
  !define NAME "${PRODUCT} (32-bit)"
!else
  !define NAME "${PRODUCT}"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PRODUCT}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The settings that users edit (the INI file says so): an upgrade keeps the user's file and puts
; the shipped one beside it as <name>.new.<ext>, to compare with; a first install puts it in place.
!macro InstallSettingsFile FILE NEWNAME
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    File "/oname=${NEWNAME}" "${SOURCE}\${FILE}"
  ${Else}
    File "${SOURCE}\${FILE}"
  ${EndIf}
!macroend

Section "${NAME}" SectionProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r /x "${PRODUCT}.ini" /x "UpdataSetting.xml" "${SOURCE}\*.*"
  !insertmacro InstallSettingsFile "${PRODUCT}.ini" "${PRODUCT}.new.ini"
  !insertmacro InstallSettingsFile "UpdataSetting.xml" "UpdataSetting.new.xml"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${PRODUCT}.exe"
  SectionGetSize ${SectionProgram} $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless chosen (and so off in a silent install).
Section /o "Desktop shortcut" SectionDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${NAME}.lnk" "$INSTDIR\${PRODUCT}.exe"
SectionEnd

; What the installer put there, the logs of the runs beside it (the day's log and a station's
; log of each device), and the folder: an uninstall leaves nothing behind. A folder that holds
; other files (the maker's plug-in, put there by hand) is kept with them.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$DESKTOP\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${PRODUCT}.exe"
  Delete "$INSTDIR\${PRODUCT}.com"
  Delete "$INSTDIR\${PRODUCT}.ini"
  Delete "$INSTDIR\${PRODUCT}.new.ini"
  Delete "$INSTDIR\UpdataSetting.xml"
  Delete "$INSTDIR\UpdataSetting.new.xml"
  Delete "$INSTDIR\*_Log.log"
  Delete "$INSTDIR\*_Log_*.log"
  Delete "$INSTDIR\Bin\MRW5160HIDISPSDK.dll"
  Delete "$INSTDIR\Image\*.png"
  Delete "$INSTDIR\Image\Skin.xml"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR\Image"
  RMDir "$INSTDIR\Bin"
  RMDir "$INSTDIR"
SectionEnd
