// Each line is a mistake the declarations must catch (check-types.sh expects these errors).
const zoom: number = window.external.appGetZoomLevel();          // text, not a number
if (window.external.appFileExists("x") === true) { zoom; }      // a flag is 1/0, never true
window.external.appReadFile();                                  // one argument
const count: number = external.appParamCount();                 // text, not a number
