// window.external of Pagelark as a page sees it. See functions.md for what each function does.
// Results are text (string), flags (the numbers 1 or 0, never booleans) or undefined.
// Integers the runtime counts (appGetZoomLevel, appParamCount) come back as text.

/** 1 for yes, 0 for no. Test for truth or compare with `=== 1`; `=== true` never holds. */
type PagelarkFlag = 0 | 1;

interface PagelarkExternal {
    /** Opens the find dialog of the calling window's page. */
    webFind(): undefined;
    /** Opens the print dialog with preview for the calling window's page (modal). */
    webPreview(): undefined;
    /** Plays a WAV file from disk, else from the archive; `loop` repeats it until appStopWav. */
    appPlayWav(path: string, loop?: boolean | number): undefined;
    /** Stops the sound playing. */
    appStopWav(): undefined;
    /** Opens a file or folder with the desktop's default application. */
    appOpenFile(path: string): undefined;
    /** Argument `index` of the command line (0: the executable); undefined above the count. */
    appParamStr(index: number): string | undefined;
    /** The number of command-line arguments, as text ("0", "2"). */
    appParamCount(): string;
    /** Always 1 inside Pagelark. */
    appIsRuntime(): PagelarkFlag;
    /** Runs `program` with `file` as its argument. */
    appOpenFileWith(program: string, file: string): undefined;
    /** Opens `file` as given with the desktop, a program with `parameters`. */
    appShellExec(file: string, parameters?: string): undefined;
    /** The file's text (UTF-8), from beside the executable or from the archive; "" when missing. */
    appReadFile(path: string): string;
    /** Writes UTF-8 with a byte order mark and CR LF line ends. Throws when it cannot. */
    appWriteFile(path: string, contents: string): undefined;
    /** Minimises the main window. */
    appMinimize(): undefined;
    /** Restores the minimised main window. */
    appRestore(): undefined;
    /** 1 when a file (not a folder, not an archive entry) exists. */
    appFileExists(path: string): PagelarkFlag;
    /** Stores a text value in the user's registry store. */
    appWriteReg(key: string, name: string, value: string): PagelarkFlag;
    /** A text value of the registry store; "" when missing. */
    appReadReg(key: string, name: string): string;
    /** Deletes a value, or with a blank name the whole key. */
    appRemoveReg(key: string, name: string): PagelarkFlag;
    /** The host name. */
    appComputerName(): string;
    /** The user's login name. */
    appUserName(): string;
    /** Creates a folder with its parents. Throws for an empty path. */
    appCreateDir(path: string): PagelarkFlag;
    /** 1 when a folder exists at the path as given. */
    appDirExists(path: string): PagelarkFlag;
    /** The user's documents folder, ending with "/". */
    appDocsDir(): string;
    /** Deletes a file, or a folder with its contents. */
    appRemoveFile(path: string): PagelarkFlag;
    /** Zooms the main window's page to `level` percent. */
    appSetZoomLevel(level: number): undefined;
    /** The zoom level last asked for, as text ("100"): use Number(...) to count with it. */
    appGetZoomLevel(): string;
    /** The open dialog; `filters` like "Text|*.txt,All|*.*". Undefined when cancelled. */
    appFileOpenDialog(filters?: string): string | undefined;
    /** The save dialog; a name typed without extension gets `defaultExtension`. */
    appFileSaveDialog(filters?: string, defaultExtension?: string): string | undefined;
    /** The folder dialog; the path ends with "/". Undefined when cancelled. */
    appDirOpenDialog(): string | undefined;
    /** The folder part of a path, ending with "/". */
    appExtractFileDir(path: string): string;
    /** Runs a program and waits: 1 when it ended with exit code 0. */
    appExecAndWait(path: string, hide?: boolean | number): PagelarkFlag;
    /** Runs a program and returns its standard output and error. */
    appGetCmdOutput(path: string, hide?: boolean | number, workingFolder?: string): string;
    /** "Hello!" or "Hello <name>!". */
    SayHello(name?: string): string;
}

// window.external and the plain global `external` are the browser's External object, which
// Pagelark extends with its functions.
interface External extends PagelarkExternal {}

interface Window {
    /** Page hook: asked before the main window closes; true lets it close. */
    appCanClose?: (reserved: number) => boolean;
    /** Page hook (with AppSingleInstance=1): a second launch's arguments, argument 0 excluded. */
    appOnSecondInstance?: (args: string[]) => void;
}
