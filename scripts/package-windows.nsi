; The Windows installer of 青禾册, built by package-windows.sh, which defines
;   VERSION   the product version (0.9.2), VERSION4 the same in four parts
;   FILES     the folder whose files are installed (the programs, libraries, models)
;   OUTFILE   the installer to write
;   SIGNER    when signing: authenticode-sign.sh, which signs the uninstaller
;             before it goes into the installer (its settings in QUORVEL_SIGN_*)
; Per user and without administrator rights: the updater, running as the user,
; must be able to replace every file installed here.

Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "青禾册"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quorvel"
!define START_MENU_ENTRY "$SMPROGRAMS\${PRODUCT}.lnk"

; The speech model is carried when the builder supplied it.
!if /FileExists "${FILES}/model.int8.onnx"
  !define WITH_MODELS
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; Installing again goes where the earlier installation is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
!ifdef SIGNER
  ; The uninstaller is signed like the installer; a failed signing fails the build.
  !uninstfinalize 'bash "${SIGNER}" "%1"' = 0
!endif

!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckTargetPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!ifdef WITH_MODELS
  !define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} 已安装到：$\r$\n$INSTDIR"
!else
  !define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} 已安装到：$\r$\n$INSTDIR$\r$\n$\r$\n\
语音识别还需要 SenseVoice 小模型（sherpa-onnx 的 int8 ONNX 版本）中的两个文件：\
model.int8.onnx 和 tokens.txt。请把它们放进上面的程序文件夹。\
缺少它们时，“开始录入”会提示缺少哪个文件、应放在哪里。"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "quorvel"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "quorvel"

; The uninstaller removes the whole folder, so the installer only writes into
; a folder that is empty, missing, or an earlier installation of this program.
; $0 is set to 1 when $INSTDIR is such a folder, else 0.
Function IsFitTarget
  Push $1
  Push $2
  StrCpy $0 1
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    FindFirst $1 $2 "$INSTDIR\*"
    ${DoWhile} $2 != ""
      ${If} $2 != "."
      ${AndIf} $2 != ".."
        StrCpy $0 0
        ${Break}
      ${EndIf}
      FindNext $1 $2
    ${Loop}
    FindClose $1
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd

!define UNFIT_TARGET_MESSAGE "文件夹 $INSTDIR 里已有别的文件。卸载时会删除整个程序文件夹，请选择一个空文件夹或新文件夹。"

Function CheckTargetPage
  Call IsFitTarget
  ${If} $0 == 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "${UNFIT_TARGET_MESSAGE}"
    Abort
  ${EndIf}
FunctionEnd

Section
  ; A silent installation has no folder page: the check is made here too.
  Call IsFitTarget
  ${If} $0 == 0
    MessageBox MB_ICONSTOP|MB_OK "${UNFIT_TARGET_MESSAGE}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${FILES}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\quorvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Everything in the folder goes: the installed files, those the updater added
; since, the settings and the log. The marks' journals live elsewhere
; (%LOCALAPPDATA%\quorvel) and stay.
Section Uninstall
  Delete "${START_MENU_ENTRY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$INSTDIR"
SectionEnd
