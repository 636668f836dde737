// The browser's side of the game's files, run inside varko.js before main.
//
// The game writes into /varko, a folder kept in the browser's IndexedDB
// (kept_files.js): its score table, settings, key layout
// (config/varko/varko.ini) and kept replays survive a reload. The data files
// come from varko.data, at /DATA.
//
// What the page hands over before loading varko.js, in Module (and those
// kept_files.js names):
//   varkoReplay   {name, bytes}: a recording to open in the replay viewer
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var home = '/varko';
  FS.mkdir(home);
  ENV.VARKO_DATA = '/DATA';
  ENV.XDG_CONFIG_HOME = home + '/config';

  addRunDependency('varko-files');
  varkoKeptFiles(home, function () {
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
