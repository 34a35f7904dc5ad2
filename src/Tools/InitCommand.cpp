// pagelark init DIR: a starter site that packs and runs as it is. Its script uses a few of the
// window.external functions the way pages should (appGetZoomLevel gives text, flags are 1/0),
// and its pl-config lists the common settings, commented, beside the three it needs.
#include "Tools/Commands.h"

#include "Shared/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pagelark::tools {
namespace {

// The ids status, zoom, zoom-in, zoom-out and visits are looked up by kScript, so both must change
// together. The script tag comes last in the body so that those elements exist when it runs, and
// the linked file names must match the ones RunInit writes.
constexpr char kIndexPage[] = R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <title>My app</title>
  <link rel="stylesheet" href="style.css">
</head>
<body>
  <!--template:header.html-->
  <main>
    <p id="status">Loading...</p>
    <p>
      <button id="zoom-out">Zoom out</button>
      <span id="zoom"></span>
      <button id="zoom-in">Zoom in</button>
    </p>
    <p id="visits"></p>
  </main>
  <script src="app.js"></script>
</body>
</html>
)";

// Inserted by the runtime where index.html says <!--template:header.html-->; the name is
// taken from the site's root folder, whichever page includes it.
constexpr char kHeaderFragment[] = R"(<header>
  <h1>My app</h1>
  <p>Edit the files of this folder, then pack it again.</p>
</header>
)";

constexpr char kStyleSheet[] = R"(body {
  font-family: system-ui, sans-serif;
  margin: 0;
  color: #222;
  background: #fafafa;
}
header {
  padding: 1em 1.5em;
  background: #2d5b88;
  color: white;
}
header h1 { margin: 0 0 0.25em; font-size: 1.6em; }
main { padding: 1em 1.5em; }
button { font: inherit; padding: 0.2em 0.8em; }
)";

// The raw string passes backslashes through untouched, so the doubled one in the registry key is
// an escape for JavaScript, not for C++. Outside the runtime the function returns before it
// attaches the button handlers. Number() matters because "100" + 10 would join into "10010"
// instead of giving 110. On a first run the missing value falls back to '0', so the count starts
// at 1. appCanClose stands outside the wrapping function to be a global that can be called by
// name.
constexpr char kScript[] =
    R"(// Calls into the runtime through window.external. Functions give text, the numbers 1/0 for
// yes/no, or undefined; see docs/functions.md of Pagelark for every function.
(function () {
  var ext = window.external;
  var status = document.getElementById('status');
  // In an ordinary browser there is no runtime behind window.external.
  if (!ext || typeof ext.appIsRuntime !== 'function' || ext.appIsRuntime() !== 1) {
    status.textContent = 'Open this page through Pagelark to use the runtime functions.';
    return;
  }
  status.textContent = 'Running in Pagelark as ' + ext.appUserName() + ', with ' +
      ext.appParamCount() + ' command-line argument(s).';

  // appGetZoomLevel returns text such as "100": turn it into a number before counting with it.
  function zoom() { return Number(ext.appGetZoomLevel()); }
  function showZoom() { document.getElementById('zoom').textContent = zoom() + '%'; }
  document.getElementById('zoom-in').onclick = function () { ext.appSetZoomLevel(zoom() + 10); showZoom(); };
  document.getElementById('zoom-out').onclick = function () { ext.appSetZoomLevel(zoom() - 10); showZoom(); };
  showZoom();

  // Values kept between runs, in the user's registry store.
  var key = 'Software\\MyApp';
  var visits = Number(ext.appReadReg(key, 'Visits') || '0') + 1;
  ext.appWriteReg(key, 'Visits', String(visits));
  document.getElementById('visits').textContent = 'Opened ' + visits + ' time(s).';
})();

// Asked before the main window closes: return true to let it close.
function appCanClose() {
  return true;
}
)";

// Only RootDirName, IndexPage and AppTitle are active. IndexPage repeats the root folder's name,
// so changing one means changing the other.
constexpr char kSettings[] = R"(; Settings of the packed application. Lines starting with ";" are comments.
; Pack with: pagelark pack DIR -o my-app --config DIR/pl-config
[Pagelark]
; The folder inside the archive that holds the site, and the start page below it.
RootDirName=site
IndexPage=site/index.html
AppTitle=My app

; Window size in pixels (defaults 800 x 600).
;AppWindowWidth=1024
;AppWindowHeight=768
; 1: borderless and maximised.
;AppWindowStyle=0
; 0 none, 1 fixed size, 2 sizeable (default), 3 dialog, 4 tool window, 5 sizeable tool window.
;AppBorderStyle=2
;AppWindowMinWidth=400
;AppWindowMinHeight=300
; 1: stays on top of other windows.
;AppWindowOrder=0
; 1: the Escape key closes the window (after asking appCanClose).
;AppEscapeClose=0
; 1: an icon in the notification area hides and shows the window.
;UseTrayIcon=0
; 0: show script errors in a dialog (default 1: hide them).
;HideJsErrors=1
; 1: let the user select and copy page text.
;AllowCopyText=0
; Links to files of these types are saved (first list) or run (second list).
;ExtractFileExts=zip mp3 mp4
;ExecuteFileExts=exe
; A password asked before anything is shown.
;AppPassword=
; Visual theme: Windows (the desktop's own) or one of the named styles.
;AppTheme=Windows
)";

// Opening truncates whatever is there; that the file is new rests on RunInit having accepted only
// an empty or freshly made folder.
void WriteNew(const fs::path& path, const char* text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a full disk is noticed here. A failed open or
    // write also leaves the stream in a failed state, which lets one test cover all three steps.
    out.close();
    if (!out) throw Exception("cannot write \"" + path.string() + "\": " + std::strerror(errno));
}

}  // namespace

int RunInit(TArgList args) {
    TParsedArgs parsed(args, {}, 1, "init");
    const fs::path dir = parsed.Positional()[0];
    std::error_code ec;
    // These queries report errors through ec instead of throwing, and each error ends in a
    // refusal: a failed is_directory or is_empty gives false and so throws below, while a failed
    // exists leads on to create_directories, which must then succeed.
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) throw Exception("\"" + dir.string() + "\" exists and is not a folder");
        if (!fs::is_empty(dir, ec))
            throw Exception("\"" + dir.string() + "\" is not empty; init writes only into an empty or new folder");
    } else if (!fs::create_directories(dir, ec) || ec) {
        throw Exception("cannot create \"" + dir.string() + "\": " + ec.message());
    }
    // The first failing write throws and leaves the earlier files in place, so another run into
    // the same folder is refused as not empty.
    WriteNew(dir / "index.html", kIndexPage);
    WriteNew(dir / "header.html", kHeaderFragment);
    WriteNew(dir / "style.css", kStyleSheet);
    WriteNew(dir / "app.js", kScript);
    WriteNew(dir / "pl-config", kSettings);
    // The folder is printed as it was typed, so with a relative one the suggested commands apply
    // to the same current directory.
    std::printf(
        "Wrote a new site into %s\n"
        "Pack and run it:\n"
        "  pagelark pack %s -o my-app --config %s\n"
        "  ./my-app\n",
        dir.c_str(), dir.c_str(), (dir / "pl-config").c_str());
    return 0;
}

}  // namespace pagelark::tools
