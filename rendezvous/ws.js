// Debian's node-ws, found through NODE_PATH or where Debian puts it.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

try {
  module.exports = require('ws');
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
  module.exports = require('/usr/share/nodejs/ws');
}
