// Small helpers around window.external, the functions the runtime gives its pages.
var app = window.external;

function inRuntime() {
  try { return app.appIsRuntime() === 1; } catch (e) { return false; }
}

function show(id, text) {
  var el = document.getElementById(id);
  if (el) el.textContent = text;
}

// Asked by the runtime before the main window closes; true lets it close.
function appCanClose(reason) {
  var notes = document.getElementById('notes');
  if (notes && notes.dataset.dirty === '1')
    return confirm('Your note is not saved. Close anyway?');
  return true;
}

function notesPath() { return app.appDocsDir() + 'pagelark-demo-note.txt'; }

function saveNote() {
  var notes = document.getElementById('notes');
  try {
    app.appWriteFile(notesPath(), notes.value);
    notes.dataset.dirty = '0';
    show('note-status', 'Saved to ' + notesPath());
  } catch (e) {
    show('note-status', 'Could not save: ' + e.message);
  }
}

function loadNote() {
  var notes = document.getElementById('notes');
  if (app.appFileExists(notesPath()) === 1) {
    notes.value = app.appReadFile(notesPath()).replace(/^\ufeff/, '').replace(/\r\n/g, '\n');
    show('note-status', 'Loaded from ' + notesPath());
  } else {
    show('note-status', 'No note saved yet.');
  }
  notes.dataset.dirty = '0';
}

// appGetZoomLevel answers with text ("100"): make it a number before adding to it.
function zoomLevel() {
  var level = parseInt(app.appGetZoomLevel(), 10);
  return isNaN(level) ? 100 : level;
}

function zoom(step) {
  var level = zoomLevel() + step;
  app.appSetZoomLevel(level);
  show('zoom-level', app.appGetZoomLevel() + ' %');
}

function openPopup() {
  window.open('popup.html', 'demoPopup', 'left=120,top=90,width=420,height=300,resizable=no');
}

document.addEventListener('DOMContentLoaded', function () {
  if (!inRuntime()) {
    show('runtime', 'This page is meant to run inside a packed Pagelark application.');
    return;
  }
  show('runtime', 'Running inside the Pagelark runtime.');
  var notes = document.getElementById('notes');
  if (notes) {
    notes.addEventListener('input', function () { notes.dataset.dirty = '1'; });
    loadNote();
  }
  var z = document.getElementById('zoom-level');
  if (z) z.textContent = app.appGetZoomLevel() + ' %';
  var info = document.getElementById('system-info');
  if (info) {
    var rows = [
      ['Computer', app.appComputerName()],
      ['User', app.appUserName()],
      ['Documents', app.appDocsDir()],
      ['Program', app.appParamStr(0)],
      ['Arguments', String(app.appParamCount())]
    ];
    info.innerHTML = rows.map(function (r) {
      return '<dt>' + r[0] + '</dt><dd>' + String(r[1]).replace(/&/g, '&amp;').replace(/</g, '&lt;') + '</dd>';
    }).join('');
  }
});

// Started with "--ready-file=<path>" (the demo script on a private X server), the page writes
// that file once it, its style sheet, script and pictures have loaded and a frame with them
// has been drawn, so a screenshot can be taken then.
window.addEventListener('load', function () {
  if (!inRuntime()) return;
  var prefix = '--ready-file=';
  var count = parseInt(app.appParamCount(), 10) || 0;
  for (var i = 1; i <= count; i++) {
    var arg = app.appParamStr(i);
    if (arg.indexOf(prefix) !== 0) continue;
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { app.appWriteFile(arg.substring(prefix.length), 'ready'); });
    });
    return;
  }
});
