// Touch controls for the page: buttons over and beside the picture that
// press the pilots' keys, as a keyboard would. Pilot 1 has a set (turn left
// and right, thrust, reverse, brake, fire); on a screen held sideways with
// room for two, or when asked, pilot 2 has one at the other end. Enter, and
// Esc held for a second (a slip never quits, as with a pad's Back), sit
// between them. Every finger counts on its own; a finger that slides from
// one button to the next lets go of the first. The controls show with the
// first touch and go away when a key is pressed or a pad is used; while
// they show, the page neither scrolls nor zooms.
'use strict';
(function () {
  // The keys as the game's keyboard handler reads them.
  var keys = {
    left: { key: 'ArrowLeft', code: 'ArrowLeft', keyCode: 37 },
    right: { key: 'ArrowRight', code: 'ArrowRight', keyCode: 39 },
    thrust: { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 },
    reverse: { key: 'ArrowDown', code: 'ArrowDown', keyCode: 40 },
    fire: { key: 'End', code: 'End', keyCode: 35 },
    brake: { key: 'PageDown', code: 'PageDown', keyCode: 34 },
    left2: { key: 'a', code: 'KeyA', keyCode: 65 },
    right2: { key: 'd', code: 'KeyD', keyCode: 68 },
    thrust2: { key: 'w', code: 'KeyW', keyCode: 87 },
    reverse2: { key: 'x', code: 'KeyX', keyCode: 88 },
    fire2: { key: 'Tab', code: 'Tab', keyCode: 9 },
    brake2: { key: 's', code: 'KeyS', keyCode: 83 },
    enter: { key: 'Enter', code: 'Enter', keyCode: 13 },
    escape: { key: 'Escape', code: 'Escape', keyCode: 27 }
  };
  var escapeHold = 1000;  // ms

  var style = document.createElement('style');
  style.textContent = [
    '#touch { position: fixed; inset: 0; display: none; pointer-events: none; z-index: 2; user-select: none;',
    '  -webkit-user-select: none; -webkit-touch-callout: none; --size: clamp(44px, 13vmin, 84px); }',
    'body.touch #touch { display: block; }',
    'html.touch, body.touch { overflow: hidden; overscroll-behavior: none; touch-action: none; }',
    // The page's line (loading, the game's end) over the picture; the rest
    // of the bar is in the controls' own row.
    'body.touch #about, body.touch #bar > :not(#line) { display: none; }',
    'body.touch #bar { position: fixed; left: 0; right: 0; top: 40%; min-height: 0; z-index: 3; pointer-events: none; }',
    'body.touch #line { pointer-events: auto; background: rgba(0, 0, 0, 0.75); padding: 0.4em 1em; }',
    'body.touch #stage { height: 100vh; }',
    'body.touch #canvas { width: min(100vw, calc(100vh * 4 / 3)); height: min(75vw, 100vh); }',
    'body.touch #canvas { touch-action: none; }',
    '#touch button { position: absolute; pointer-events: auto; touch-action: none; width: var(--size);',
    '  height: var(--size); margin: 0; padding: 0; border-radius: 50%; border: 2px solid rgba(255, 255, 255, 0.4);',
    '  background: rgba(255, 255, 255, 0.1); color: rgba(255, 255, 255, 0.8); font: bold 13px sans-serif; }',
    '#touch button.held { background: rgba(255, 255, 160, 0.45); }',
    '#touch .cluster { position: absolute; width: calc(var(--size) * 3); height: calc(var(--size) * 3); }',
    '#touch .fire { width: calc(var(--size) * 1.5); height: calc(var(--size) * 1.5); }',
    '#touch .menu button { position: static; width: auto; min-width: 48px; height: max(40px, calc(var(--size) * 0.6)); padding: 0 1em;',
    '  border-radius: 0.6em; margin: 0 0.3em; }',
    '#touch .menu { position: absolute; left: 50%; transform: translateX(-50%); display: flex; }',
    // A pad's cross: thrust above, reverse below, the turns at the sides.
    '#touch .up { left: var(--size); top: 0; } #touch .down { left: var(--size); bottom: 0; }',
    '#touch .west { left: 0; top: var(--size); } #touch .east { right: 0; top: var(--size); }',
    '#touch .fire { right: 0; top: 0; } #touch .brake { left: 0; bottom: 0; }',
    // Held upright: the picture on top, pilot 1's cross at the lower left,
    // fire and brake at the lower right, the menu keys between.
    '@media (orientation: portrait) {',
    '  body.touch #stage { height: 75vw; align-items: flex-start; }',
    '  #touch .menu { top: calc(75vw + 0.6em); }',
    '  #touch .p1.steer { left: 0.6em; bottom: 1.2em; } #touch .p1.act { right: 0.6em; bottom: 1.2em; }',
    '  #touch.two .p1.steer { left: auto; right: 0.6em; bottom: calc(var(--size) * 3 + 1.8em); }',
    '  #touch.two .p2.steer { left: 0.6em; bottom: calc(var(--size) * 3 + 1.8em); }',
    '  #touch.two .p2.act { left: 0.6em; bottom: 1.2em; }',
    '}',
    // Sideways: pilot 1 steers with the left thumb and fires with the right;
    // with two pilots each has a whole set at an end, pilot 2 at the left.
    '@media (orientation: landscape) {',
    '  #touch .menu { top: 0.4em; }',
    '  #touch .p1.steer { left: 0.4em; bottom: 0.6em; } #touch .p1.act { right: 0.4em; bottom: 0.6em; }',
    '  #touch.two .p1.steer { left: auto; right: 0.4em; bottom: 0.6em; }',
    '  #touch.two .p1.act { right: 0.4em; bottom: calc(var(--size) * 3 + 1em); }',
    '  #touch.two .p2.steer { left: 0.4em; bottom: 0.6em; }',
    '  #touch.two .p2.act { left: 0.4em; bottom: calc(var(--size) * 3 + 1em); }',
    '}',
    '#touch .p2 { display: none; } #touch.two .p2 { display: block; }',
    // The second pilot's fire on the side nearer the first, mirrored.
    '#touch .p2.act .fire { right: auto; left: 0; } #touch .p2.act .brake { left: auto; right: 0; }'
  ].join('\n');
  document.head.appendChild(style);

  var overlay = document.createElement('div');
  overlay.id = 'touch';
  function cluster(classes, buttons) {
    var box = document.createElement('div');
    box.className = 'cluster ' + classes;
    buttons.forEach(function (button) {
      var element = document.createElement('button');
      element.type = 'button';
      element.className = button[0];
      element.dataset.key = button[1];
      element.textContent = button[2];
      element.setAttribute('aria-label', button[3]);
      box.appendChild(element);
    });
    return box;
  }
  [['', '1'], ['2', '2']].forEach(function (pilot) {
    var p = 'p' + pilot[1], n = pilot[0];
    overlay.appendChild(cluster(p + ' steer', [['up', 'thrust' + n, '\u25b2', 'thrust'],
      ['down', 'reverse' + n, '\u25bc', 'reverse'], ['west', 'left' + n, '\u25c0', 'turn left'],
      ['east', 'right' + n, '\u25b6', 'turn right']]));
    overlay.appendChild(cluster(p + ' act', [['fire', 'fire' + n, 'FIRE', 'fire'], ['brake', 'brake' + n, 'BRAKE', 'brake']]));
  });
  var menu = document.createElement('div');
  menu.className = 'menu';
  [['enter', 'enter', 'Enter'], ['escape', 'escape', 'Esc (hold)'], ['pilots', '', '2P'], ['full', '', 'Full']].forEach(function (button) {
    var element = document.createElement('button');
    element.type = 'button';
    element.className = button[0];
    if (button[1]) element.dataset.key = button[1];
    element.textContent = button[2];
    menu.appendChild(element);
  });
  overlay.appendChild(menu);
  document.body.appendChild(overlay);

  function send(type, name) {
    var key = keys[name];
    var event = new KeyboardEvent(type, { key: key.key, code: key.code, bubbles: true, cancelable: true });
    // The game reads the old key numbers, which a made event cannot be given.
    Object.defineProperty(event, 'keyCode', { get: function () { return key.keyCode; } });
    Object.defineProperty(event, 'which', { get: function () { return key.keyCode; } });
    window.dispatchEvent(event);
  }

  // How many fingers hold each key: it goes down with the first, up with the last.
  var holding = {};
  var escapeTimer = null;
  function press(name) {
    holding[name] = (holding[name] || 0) + 1;
    if (holding[name] > 1) return;
    overlay.querySelectorAll('[data-key="' + name + '"]').forEach(function (b) { b.classList.add('held'); });
    if (name === 'escape') {
      escapeTimer = setTimeout(function () {
        escapeTimer = null;
        send('keydown', 'escape');
        send('keyup', 'escape');
      }, escapeHold);
      return;
    }
    send('keydown', name);
  }
  function release(name) {
    if (!holding[name]) return;
    if (--holding[name] > 0) return;
    overlay.querySelectorAll('[data-key="' + name + '"]').forEach(function (b) { b.classList.remove('held'); });
    if (name === 'escape') {
      clearTimeout(escapeTimer);
      escapeTimer = null;
      return;
    }
    send('keyup', name);
  }
  function releaseAll() {
    Object.keys(holding).forEach(function (name) {
      while (holding[name]) release(name);
    });
    fingers = {};
  }

  // Each finger and the key under it.
  var fingers = {};
  function keyAt(touch) {
    var element = document.elementFromPoint(touch.clientX, touch.clientY);
    var button = element && element.closest && element.closest('#touch [data-key]');
    return button ? button.dataset.key : null;
  }
  function track(event) {
    for (var k = 0; k < event.changedTouches.length; ++k) {
      var touch = event.changedTouches[k];
      var was = fingers[touch.identifier] || null;
      var now = event.type === 'touchend' || event.type === 'touchcancel' ? null : keyAt(touch);
      if (now === was) continue;
      if (was) release(was);
      if (now) press(now);
      if (now) fingers[touch.identifier] = now;
      else delete fingers[touch.identifier];
    }
  }

  function show(on) {
    if (on === document.body.classList.contains('touch')) return;
    document.body.classList.toggle('touch', on);
    document.documentElement.classList.toggle('touch', on);
    if (!on) releaseAll();
    // The canvas takes its new size: the game draws for it.
    window.dispatchEvent(new Event('resize'));
  }
  // Room for a pilot at each end: a screen held sideways, a tablet's size.
  function roomy() { return innerWidth > innerHeight && Math.min(innerWidth, innerHeight) >= 600; }
  var two = null;  // the player's own choice, once made
  function pilots() { overlay.classList.toggle('two', two === null ? roomy() : two); }
  pilots();
  window.addEventListener('resize', pilots);
  menu.querySelector('.full').addEventListener('click', function () {
    var button = document.getElementById('fullscreen');
    if (button) button.click();
  });
  menu.querySelector('.pilots').addEventListener('click', function () {
    two = !overlay.classList.contains('two');
    pilots();
  });

  document.addEventListener('touchstart', function (event) {
    show(true);
    if (event.target.closest && event.target.closest('#touch [data-key]')) event.preventDefault();
    track(event);
  }, { passive: false, capture: true });
  ['touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      // No scrolling, no zooming, no double-tap while the controls show.
      if (document.body.classList.contains('touch') && event.cancelable && type === 'touchmove') event.preventDefault();
      var onKey = event.target.closest && event.target.closest('#touch [data-key]');
      if (type !== 'touchmove' && onKey) event.preventDefault();
      track(event);
      // A browser lets the page make sound from the end of a touch on: the
      // page's own click starts it, which the held-off click would have made.
      if (type === 'touchend' && onKey) document.dispatchEvent(new MouseEvent('click'));
    }, { passive: false, capture: true });
  });
  document.addEventListener('gesturestart', function (event) { event.preventDefault(); });
  // The player's own keyboard or a pad puts the controls away.
  window.addEventListener('keydown', function (event) { if (event.isTrusted) show(false); }, true);
  window.addEventListener('gamepadconnected', function () { show(false); });
  // A screen that is all touch shows them from the start.
  if (window.matchMedia && matchMedia('(pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches) show(true);
  // The tests look here.
  window.varkoTouch = { show: show, holding: holding };
})();
