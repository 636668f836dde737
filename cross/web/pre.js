// The browser's side of the game's files, run inside varko.js before main.
//
// The game writes into /varko, a folder kept in the browser's IndexedDB: its
// score table, settings, key layout (config/varko/varko.ini), kept replays and
// screenshots survive a reload. Every file the game writes is written beside
// its place and renamed there, and every file it drops is unlinked, so those
// two calls are where a change is written back to IndexedDB, at once.
// The data files come from varko.data, at /DATA.
//
// What the page hands over before loading varko.js, in Module:
//   varkoReplay   {name, bytes}: a recording to open in the replay viewer
//   varkoScreenshot(name, bytes)    called for each new screenshot
//   varkoFilesChanged()             called when a change is in IndexedDB
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var home = '/varko';
  FS.mkdir(home);
  FS.mount(IDBFS, {}, home);
  ENV.VARKO_DATA = '/DATA';
  ENV.XDG_CONFIG_HOME = home + '/config';

  var writing = false;
  var again = false;
  Module.varkoWrites = 0;  // changes in IndexedDB so far: the tests wait on it
  function write_back() {
    if (writing) {
      again = true;
      return;
    }
    writing = true;
    FS.syncfs(false, function (error) {
      writing = false;
      if (error) console.warn('varko: the files could not be kept in the browser: ' + error);
      if (again) {
        again = false;
        write_back();
        return;
      }
      Module.varkoWrites++;
      if (Module.varkoFilesChanged) Module.varkoFilesChanged();
    });
  }
  Module.varkoWriteBack = write_back;
  // True while a change is on its way to IndexedDB.
  Module.varkoWriting = function () { return writing; };

  function changed(path) {
    path = PATH_FS.resolve(FS.cwd(), path);
    if (path.indexOf(home + '/') !== 0) return;
    write_back();
    var name = PATH.basename(path);
    if (Module.varkoScreenshot && PATH.dirname(path) === home + '/screenshots' && /\.png$/.test(name) &&
        name[0] !== '.') {
      try {
        Module.varkoScreenshot(name, FS.readFile(path));
      } catch (error) {
        console.warn('varko: the screenshot ' + name + ' could not be read back: ' + error);
      }
    }
  }
  var rename = FS.rename;
  FS.rename = function (from, to) {
    rename(from, to);
    changed(to);
  };
  var unlink = FS.unlink;
  FS.unlink = function (path) {
    unlink(path);
    changed(path);
  };

  addRunDependency('varko-files');
  FS.syncfs(true, function (error) {
    if (error) console.warn('varko: the kept files could not be read: ' + error);
    FS.chdir(home);
    var replay = Module.varkoReplay;
    if (replay) {
      // Outside the kept folder: a dropped file is watched, not kept.
      var folder = '/dropped';
      FS.mkdir(folder);
      var path = folder + '/' + (replay.name.replace(/[^A-Za-z0-9._-]/g, '_') || 'replay.txt');
      FS.writeFile(path, replay.bytes);
      // Module.arguments was read when varko.js loaded; main takes these.
      arguments_.push('--replay', path);
    }
    removeRunDependency('varko-files');
  });
});
