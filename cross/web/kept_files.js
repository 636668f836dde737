// The game's folder kept in the browser, run inside varko.js before main.
//
// The game works in a folder in memory; each file it finishes there (written
// beside its place and renamed into it), each file it drops and each folder
// it makes is written to IndexedDB on its own, one transaction a file, so a
// page left at any moment leaves every kept file whole or as it was, and a
// file this page never held is never touched. Screenshots are handed to the
// page as downloads and not kept.
//
// One tab at a time owns the folder (a Web Lock): another tab of the page
// waits, says so, and may ask the owner to hand it over; the owner writes out
// what it has, lets go and starts again as the waiting one.
//
// The records are those emscripten's IDBFS kept, in the same database, so a
// player's files from earlier builds are read as they were.
//
// What the page may hand over in Module before loading varko.js:
//   varkoScreenshot(name, bytes)  a new screenshot, to download
//   varkoElsewhere(takeOver)      the folder is another tab's; takeOver() asks for it
//   varkoHandedOver()             this tab gave the folder away: start again
//   varkoStorage(problem)         why files cannot be kept (null: they are again)
//   varkoFilesChanged()           every change so far is in IndexedDB
// and what it may look at: varkoWrites (the count of those moments, for the
// tests), varkoWriting() (true while a change is on its way).
var varkoKeptFiles = (function () {
  var database = '/varko';  // the names IDBFS gave them: the folder kept
  var storeName = 'FILE_DATA';
  var version = 21;
  var lockName = 'varko-files';
  var handedOverFlag = 'varko-handed-over';

  function tell(hook) {
    var call = Module[hook];
    if (typeof call === 'function') call.apply(null, Array.prototype.slice.call(arguments, 1));
  }

  function problemText(error) {
    if (error && error.name === 'QuotaExceededError')
      return 'The browser\'s storage is full: new scores and replays last only until the page is closed.';
    return 'Files cannot be kept in this browser (' + (error && (error.name || error.message) || error) +
           '): they are kept only until this page is closed.';
  }

  function openDatabase(done) {
    var request;
    try {
      request = indexedDB.open(database, version);
    } catch (error) {
      done(error);
      return;
    }
    request.onupgradeneeded = function () {
      var db = request.result;
      var store = db.objectStoreNames.contains(storeName) ? request.transaction.objectStore(storeName)
                                                          : db.createObjectStore(storeName);
      if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onsuccess = function () { done(null, request.result); };
    request.onerror = function (event) {
      event.preventDefault();
      done(request.error || new Error('IndexedDB cannot be opened'));
    };
    // An older page holds the database open: it is asked to let go, and
    // the answer comes when it has.
    request.onblocked = function () { console.warn('varko: waiting for another page to let go of IndexedDB'); };
  }

  // Every record, in the order of their names: a folder before what is in it.
  function readAll(db, done) {
    var records = [];
    var transaction;
    try {
      transaction = db.transaction([storeName], 'readonly');
    } catch (error) {
      done(error);
      return;
    }
    transaction.objectStore(storeName).openCursor().onsuccess = function (event) {
      var cursor = event.target.result;
      if (!cursor) return;
      records.push({ path: String(cursor.key), entry: cursor.value });
      cursor.continue();
    };
    transaction.oncomplete = function () {
      records.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
      done(null, records);
    };
    transaction.onabort = function () { done(transaction.error || new Error('reading IndexedDB failed')); };
  }

  // One change in one transaction: done(null) once it is committed.
  function change(db, path, entry, done) {
    var transaction;
    try {
      transaction = db.transaction([storeName], 'readwrite');
      var store = transaction.objectStore(storeName);
      if (entry) store.put(entry, path);
      else store.delete(path);
    } catch (error) {
      if (transaction) try { transaction.abort(); } catch (ignored) {}
      done(error);
      return;
    }
    var finished = false;
    transaction.oncomplete = function () {
      if (!finished) done(null);
      finished = true;
    };
    transaction.onabort = function () {
      if (!finished) done(transaction.error || new Error('the write was abandoned'));
      finished = true;
    };
  }

  function start(home, ready) {
    var db = null;
    var stored = new Set();     // the names IndexedDB holds
    var pending = new Map();    // name -> true (write it) or false (drop it), oldest first
    var failed = new Map();     // what could not be written: tried again with the next change
    var busy = false;
    var stopped = false;        // handed over: nothing more is written here
    var idle = [];              // called when nothing is on its way
    var troubled = false;       // the page has been told why files are not kept
    var lost = new Error('IndexedDB cannot be had');
    Module.varkoWrites = 0;
    Module.varkoWriting = function () { return busy || pending.size > 0; };

    function kept(path) {
      return path.indexOf(home + '/') === 0 && path.indexOf(home + '/screenshots/') !== 0 &&
             path !== home + '/screenshots';
    }
    function absolute(path) { return PATH_FS.resolve(FS.cwd(), path); }

    function note(path, write) {
      if (stopped || !kept(path)) return;
      // The next save tries again what failed before it.
      failed.forEach(function (again, name) {
        if (!pending.has(name)) pending.set(name, again);
      });
      failed.clear();
      pending.delete(path);
      pending.set(path, write);
      pump();
    }
    // A folder renamed takes what is in it along.
    function noteTree(path, write) {
      note(path, write);
      if (!write) {
        stored.forEach(function (name) {
          if (name.indexOf(path + '/') === 0) note(name, false);
        });
        return;
      }
      var node;
      try {
        node = FS.stat(path);
      } catch (error) {
        return;
      }
      if (!FS.isDir(node.mode)) return;
      FS.readdir(path).forEach(function (name) {
        if (name !== '.' && name !== '..') noteTree(path + '/' + name, true);
      });
    }

    // What a name holds now, as IDBFS kept it; null when there is nothing to keep.
    function entryFor(path) {
      var info;
      try {
        info = FS.stat(path);
      } catch (error) {
        return null;
      }
      if (FS.isDir(info.mode)) return { timestamp: info.mtime, mode: info.mode };
      if (FS.isFile(info.mode)) return { timestamp: info.mtime, mode: info.mode, contents: FS.readFile(path) };
      return null;
    }

    function pump() {
      if (busy || stopped) return;
      var next = pending.keys().next();
      if (next.done) {
        if (failed.size === 0) {
          if (troubled) {
            troubled = false;
            tell('varkoStorage', null);
          }
          Module.varkoWrites++;
          tell('varkoFilesChanged');
        }
        var waiting = idle;
        idle = [];
        waiting.forEach(function (call) { call(); });
        return;
      }
      var path = next.value;
      var write = pending.get(path);
      pending.delete(path);
      var entry = write ? entryFor(path) : null;
      if (!entry && !stored.has(path)) {
        pump();
        return;
      }
      if (!db) {
        fail(path, write, lost);
        pump();
        return;
      }
      busy = true;
      change(db, path, entry, function (error) {
        busy = false;
        if (error) {
          fail(path, write, error);
        } else if (entry) {
          stored.add(path);
        } else {
          stored.delete(path);
        }
        pump();
      });
    }
    function fail(path, write, error) {
      if (!pending.has(path)) failed.set(path, write);
      console.warn('varko: ' + path.slice(home.length + 1) + ' could not be kept in the browser: ' +
                   (error.name ? error.name + ': ' : '') + (error.message || error));
      if (!troubled) {
        troubled = true;
        tell('varkoStorage', problemText(error));
      }
    }
    function whenIdle(call) {
      if (!busy && pending.size === 0) call();
      else idle.push(call);
    }

    function watch() {
      var rename = FS.rename;
      FS.rename = function (from, to) {
        from = absolute(from);
        to = absolute(to);
        rename(from, to);
        noteTree(from, false);
        noteTree(to, true);
        var name = PATH.basename(to);
        if (PATH.dirname(to) === home + '/screenshots' && /\.png$/.test(name) && name[0] !== '.') {
          try {
            tell('varkoScreenshot', name, FS.readFile(to));
          } catch (error) {
            console.warn('varko: the screenshot ' + name + ' could not be read back: ' + error);
          }
        }
      };
      var unlink = FS.unlink;
      FS.unlink = function (path) {
        path = absolute(path);
        unlink(path);
        note(path, false);
      };
      var rmdir = FS.rmdir;
      FS.rmdir = function (path) {
        path = absolute(path);
        rmdir(path);
        note(path, false);
      };
      var mkdir = FS.mkdir;
      FS.mkdir = function (path, mode) {
        var made = mkdir.apply(null, arguments);
        note(absolute(path), true);
        return made;
      };
    }

    // The kept records into the folder in memory. Screenshots kept by
    // earlier builds were downloads already: they only took up room.
    function load(records) {
      var dropped = [];
      records.forEach(function (record) {
        var path = record.path, entry = record.entry;
        if (path.indexOf(home + '/') !== 0 || !entry || !entry.mode) return;
        if (!kept(path)) {
          dropped.push(path);
          return;
        }
        try {
          FS.mkdirTree(PATH.dirname(path));
          if (FS.isDir(entry.mode)) FS.mkdirTree(path, entry.mode);
          else if (FS.isFile(entry.mode)) FS.writeFile(path, entry.contents || new Uint8Array(0));
          else return;
          FS.chmod(path, entry.mode);
          FS.utime(path, entry.timestamp, entry.timestamp);
          stored.add(path);
        } catch (error) {
          console.warn('varko: the kept ' + path + ' could not be read: ' + error);
        }
      });
      // Deepest first: a folder's records go after what was in it.
      dropped.reverse().forEach(function (path) {
        stored.add(path);
        pending.set(path, false);
      });
      pump();
    }

    openDatabase(function (error, opened) {
      if (error) {
        console.warn('varko: IndexedDB cannot be had: ' + error);
        lost = error;
        troubled = true;
        tell('varkoStorage', problemText(error));
        watch();
        ready();
        return;
      }
      db = opened;
      // Another page (a newer build) wants the database changed: let it.
      db.onversionchange = function () {
        db.close();
        db = null;
        lost = new Error('IndexedDB was taken by a newer page');
      };
      readAll(db, function (error, records) {
        if (error) {
          console.warn('varko: the kept files could not be read: ' + error);
          troubled = true;
          tell('varkoStorage', problemText(error));
          records = [];
        }
        load(records);
        watch();
        ready();
      });
    });

    // Everything written out, then nothing more.
    return function handOver(done) {
      whenIdle(function () {
        stopped = true;
        if (db) db.close();
        done();
      });
    };
  }

  // Runs start(home, ready) once this tab owns the folder.
  function own(home, ready) {
    if (!(typeof navigator === 'object' && navigator.locks && typeof BroadcastChannel === 'function')) {
      // Nothing to ask other tabs with: as before, alone.
      start(home, ready);
      return;
    }
    var channel = new BroadcastChannel(lockName);
    function owned() {
      return new Promise(function (release) {
        var handOver = start(home, ready);
        channel.onmessage = function (event) {
          if (!event.data || event.data.want !== 'the files') return;
          channel.onmessage = null;
          handOver(function () {
            try {
              sessionStorage.setItem(handedOverFlag, '1');
            } catch (error) {}
            release();
            tell('varkoHandedOver');
          });
        };
      });
    }
    function takeOver() {
      navigator.locks.request(lockName, owned);
      channel.postMessage({ want: 'the files' });
    }
    var handedOver = false;
    try {
      handedOver = sessionStorage.getItem(handedOverFlag) === '1';
      sessionStorage.removeItem(handedOverFlag);
    } catch (error) {}
    if (handedOver) {
      // Given away a moment ago: the other tab has it, or is about to.
      tell('varkoElsewhere', takeOver);
      return;
    }
    navigator.locks.request(lockName, { ifAvailable: true }, function (lock) {
      if (lock) return owned();
      tell('varkoElsewhere', takeOver);
      return null;
    });
  }

  return own;
})();
