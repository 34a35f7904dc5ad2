// A page script written against docs/pagelark.d.ts: it must compile as it is.
const ext = window.external;
const zoom: number = Number(ext.appGetZoomLevel()) + 10;
ext.appSetZoomLevel(zoom);
if (ext.appFileExists("notes.txt") === 1) console.log(ext.appReadFile("notes.txt").length);
const picked = ext.appFileOpenDialog("Text|*.txt");
if (picked !== undefined) ext.appWriteFile(picked, "x");
external.appWriteReg("Software\\Notes", "A", "b");
window.appCanClose = () => true;
window.appOnSecondInstance = (args) => args.forEach((a) => console.log(a.toUpperCase()));
