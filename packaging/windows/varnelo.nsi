; Varnelo's installer: for the current user, without administrator rights, in Spanish.
;   makensis -DVERSION=1.4.0 -DDIST=build/windows/dist -DOUTFILE=Varnelo-1.4.0-setup.exe varnelo.nsi
; DIST is the folder packaging/windows/make-dist writes. Silent: Varnelo-1.4.0-setup.exe /S

!ifndef VERSION | DIST | OUTFILE
  !error "hacen falta -DVERSION=..., -DDIST=... y -DOUTFILE=..."
!endif
!if ! /FileExists "${DIST}/varnelo.exe"
  !error "${DIST} no es la carpeta de make-dist (falta varnelo.exe)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnelo"

Name "Varnelo"
Caption "Varnelo ${VERSION}"
BrandingText "Varnelo ${VERSION}"
OutFile "${OUTFILE}"
; Per user: no elevation, and each account gets its own copy.
InstallDir "$LOCALAPPDATA\Programs\Varnelo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

; This folder, as !system and /FileExists see it: makensis starts them in the script's folder
; (unless /NOCD), while __FILEDIR__ is as the command line gave it.
!if /FileExists "${__FILEDIR__}/make-ico.py"
  !define HERE "${__FILEDIR__}"
!else
  !define HERE "."
!endif

; The icon is made from the program's PNG, as for the programs themselves, and not kept.
!tempfile VARNELO_ICO
!system `python3 "${HERE}/make-ico.py" "${HERE}/../app.varnelo.Varnelo.png" "${VARNELO_ICO}"` = 0

; The files of this version, listed when the installer is built: the uninstaller removes exactly
; these (never a whole folder, which the user may have chosen to be one of their own).
!tempfile VARNELO_FILES
; (makensis turns every backslash of a !system line into a slash: awk makes them instead.)
!system `cd "${DIST}" && \
  { find . -type f | LC_ALL=C sort | sed 's/^/Delete /'; \
    find . -mindepth 1 -type d | LC_ALL=C sort -r | sed 's/^/RMDir /'; } | \
  awk 'BEGIN { b = sprintf("%c", 92); q = sprintf("%c", 34) } \
    { p = substr($0, length($1) + 4); gsub("/", b, p); print "  " $1 " " q "$INSTDIR" b p q }' \
  >"${VARNELO_FILES}"` = 0

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ICON "${VARNELO_ICO}"
!define MUI_UNICON "${VARNELO_ICO}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "Instalación de Varnelo ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Varnelo crea listas de negocios (clientes potenciales) con la API de Google Places.$\r$\n$\r$\nSe instalará solo para su usuario, sin permisos de administrador. Sus datos (resultados, registro, API Key y configuración) se guardarán en $LOCALAPPDATA\Varnelo.$\r$\n$\r$\nPresione Siguiente para continuar."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\varnelo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Varnelo"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\LEEME.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Ver LEEME.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "Se desinstalará Varnelo de la carpeta siguiente. Sus datos en $LOCALAPPDATA\Varnelo (resultados, registro, API Key y configuración) se conservan."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "Varnelo"
VIAddVersionKey /LANG=${LANG_SPANISH} "CompanyName" "Equipo Varnelo"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "Instalador de Varnelo"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "© 2026 Equipo Varnelo"

LangString OLD_VERSION ${LANG_SPANISH} "Quitando la versión instalada antes..."
LangString OLD_VERSION_FAILED ${LANG_SPANISH} "No se pudo quitar la versión instalada en $INSTDIR. Cierre Varnelo y vuelva a intentarlo."
LangString REGISTERING ${LANG_SPANISH} "Registrando el desinstalador..."
LangString DATA_KEPT ${LANG_SPANISH} "Sus datos en $LOCALAPPDATA\Varnelo se conservan."

Section "Varnelo" SecProgram
  SectionIn RO
  ; An older version leaves through its own uninstaller, which knows its files (the data stays).
  ; Run in place (_?=) so that it finishes before these files are written.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    DetailPrint "$(OLD_VERSION)"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR' $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(OLD_VERSION_FAILED)" /SD IDOK
      Abort "$(OLD_VERSION_FAILED)"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${DIST}/*"

  DetailPrint "$(REGISTERING)"
  ; Its presence tells the program that it is an installed copy, whose data goes to
  ; %LOCALAPPDATA%\Varnelo rather than beside the executables.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Varnelo.lnk" "$INSTDIR\varnelo.exe" "" "$INSTDIR\varnelo.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Varnelo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Equipo Varnelo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varnelo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://varnelo.app"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !include "${VARNELO_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when nothing else is left in it.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Varnelo.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; %LOCALAPPDATA%\Varnelo holds the user's results and key: it is theirs to remove.
  DetailPrint "$(DATA_KEPT)"
SectionEnd

!delfile "${VARNELO_ICO}"
!delfile "${VARNELO_FILES}"
