// The script of brevalt's page of every sound. It is the same on every
// page (the page's Content-Security-Policy allows it by its hash): it
// reads the rows from the JSON data in the page and puts every title and
// name in the page as text, never as markup.
(function () {
  'use strict';

  // A row: [slot, title, milliseconds, WAV file, its link, what the WAV
  // file holds, what the slot gets, the patch line's file, its link].
  var SLOT = 0, TITLE = 1, MS = 2, WAV = 3, WAV_LINK = 4, HOLDS = 5, GETS = 6, OTHER = 7, OTHER_LINK = 8;
  var HOLDS_EDIT = 1, HOLDS_NO_FILE = 2, HOLDS_NONE = 3;
  var GETS_NAMES = ['game', 'replaced', 'filled', 'emptied'];
  var GETS_GAME = 0, GETS_REPLACED = 1, GETS_FILLED = 2, GETS_EMPTIED = 3;

  var player = document.getElementById('player');
  var search = document.getElementById('search');
  var which = document.getElementById('which');
  var now = document.getElementById('now');
  var shownBody = document.getElementById('rows-shown');
  var none = document.getElementById('none');
  var summary = document.getElementById('summary');

  function make(tag, className, text) {
    var element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function count(n, one, many) {
    return n.toLocaleString('en') + ' ' + (n === 1 ? one : many);
  }

  var data;
  try {
    data = JSON.parse(document.getElementById('rows').textContent);
  } catch (e) {
    summary.textContent = 'The list of sounds in this page cannot be read.';
    return;
  }

  // ---- Playing: one player for the whole page.

  var playing = null;  // {entry, which, button}
  var queue = null;    // the entries that "Play shown" goes through
  var queued = 0;

  function markStopped() {
    if (!playing) return;
    playing.entry.tr.classList.remove('playing');
    playing.button.classList.remove('on');
    playing = null;
  }

  function stop() {
    queue = null;
    markStopped();
    player.pause();
    now.textContent = '';
  }

  function linkOf(entry, what) {
    return what === 'other' ? entry.row[OTHER_LINK] : entry.row[WAV_LINK];
  }

  function play(entry, what, fromQueue) {
    if (!fromQueue) queue = null;
    markStopped();
    var source = make('source');
    source.src = linkOf(entry, what);
    // A WAV file keeps the name its title gives it (i_7_door_creak.ogg):
    // its type is told, not taken from the name.
    if (what === 'wav') source.type = 'audio/wav';
    source.addEventListener('error', function () { failed(entry, what); });
    // The player lets go of the sound it had, and then chooses the new
    // source as its only one.
    while (player.firstChild) player.removeChild(player.firstChild);
    player.load();
    player.appendChild(source);
    player.dataset.slot = String(entry.row[SLOT]);
    player.dataset.which = what;
    var button = what === 'other' ? entry.otherButton : entry.wavButton;
    playing = {entry: entry, which: what, button: button};
    entry.tr.classList.add('playing');
    button.classList.add('on');
    var name = what === 'other' ? entry.row[OTHER] : entry.row[WAV];
    now.textContent = (queue ? 'playing ' + (queued + 1) + ' of ' + queue.length + ': ' : 'playing ') +
        'slot ' + entry.row[SLOT] + ', ' + name;
    var started = player.play();
    if (started && started.catch) started.catch(function () {});
    if (fromQueue) entry.tr.scrollIntoView({block: 'nearest'});
  }

  function failed(entry, what) {
    if (!playing || playing.entry !== entry || playing.which !== what) return;
    var name = what === 'other' ? entry.row[OTHER] : entry.row[WAV];
    markStopped();
    if (queue) {
      next();
    } else {
      now.textContent = 'cannot play ' + name;
    }
  }

  function next() {
    if (!queue) return;
    queued += 1;
    if (queued >= queue.length) {
      now.textContent = 'played ' + count(queue.length, 'sound', 'sounds');
      queue = null;
      return;
    }
    var entry = queue[queued];
    play(entry, entry.row[WAV_LINK] ? 'wav' : 'other', true);
  }

  // A file that fails once it has begun (a decoder's error) ends the same way.
  player.addEventListener('error', function () {
    if (playing) failed(playing.entry, playing.which);
  });

  player.addEventListener('ended', function () {
    markStopped();
    if (queue) {
      next();
    } else {
      now.textContent = '';
    }
  });

  function playShown() {
    var shown = entries.filter(function (entry) {
      return !entry.tr.hidden && (entry.row[WAV_LINK] || entry.row[OTHER_LINK]);
    });
    if (shown.length === 0) return;
    queue = shown;
    queued = 0;
    play(shown[0], shown[0].row[WAV_LINK] ? 'wav' : 'other', true);
  }

  function playButton(entry, what, label) {
    var button = make('button', 'play');
    button.type = 'button';
    button.title = label;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', function () {
      if (playing && playing.entry === entry && playing.which === what) {
        stop();
      } else {
        play(entry, what, false);
      }
    });
    return button;
  }

  // ---- Copying the start of a patch line.

  function copyButton(slot) {
    var text = slot + '#';
    var button = make('button', 'line', text);
    button.type = 'button';
    button.title = 'copy ' + text + ', the start of a patch line for this slot';
    button.addEventListener('click', function () {
      var done = function () {
        button.textContent = 'copied';
        setTimeout(function () { button.textContent = text; }, 1200);
      };
      var fallback = function () {
        var field = make('textarea');
        field.value = text;
        document.body.appendChild(field);
        field.select();
        try {
          if (document.execCommand('copy')) done();
        } catch (e) {
          // Nothing to copy with: the text stays on the button.
        }
        document.body.removeChild(field);
      };
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(text).then(done, fallback);
      } else {
        fallback();
      }
    });
    return button;
  }

  // ---- The rows.

  function fileCell(entry) {
    var row = entry.row;
    var cell = make('td', 'wav');
    if (row[HOLDS] === HOLDS_NONE) {
      cell.appendChild(make('span', 'quiet', 'none: the game has no sound here'));
      return cell;
    }
    if (row[HOLDS] === HOLDS_NO_FILE) {
      cell.appendChild(make('span', 'name', row[WAV]));
      cell.appendChild(make('span', 'note', 'no plain file: nothing to play'));
      return cell;
    }
    var edit = row[HOLDS] === HOLDS_EDIT;
    entry.wavButton = playButton(entry, 'wav', edit ? 'play ' + row[WAV] + ': your edit, not the game\'s sound'
                                                    : 'play ' + row[WAV]);
    cell.appendChild(entry.wavButton);
    cell.appendChild(make('span', 'name', row[WAV]));
    if (edit) cell.appendChild(make('span', 'edit', 'plays your edit, not the game\'s sound'));
    return cell;
  }

  function runCell(entry) {
    var row = entry.row;
    var cell = make('td', 'run');
    var gets = row[GETS];
    var sameFile = row[OTHER_LINK] !== '' && row[OTHER_LINK] === row[WAV_LINK];
    if (gets === GETS_GAME) {
      cell.appendChild(make('span', 'gets game', 'game\'s sound'));
      if (row[HOLDS] === HOLDS_EDIT) cell.appendChild(make('span', 'note', 'your edit is kept, not used'));
      return cell;
    }
    if (gets === GETS_EMPTIED) {
      cell.appendChild(make('span', 'gets emptied', 'emptied'));
      return cell;
    }
    cell.appendChild(make('span', 'gets ' + GETS_NAMES[gets], gets === GETS_FILLED ? 'filled with' : 'replaced by'));
    if (sameFile) {
      cell.appendChild(make('span', 'note', 'its WAV file' + (row[HOLDS] === HOLDS_EDIT ? ', your edit' : '')));
      return cell;
    }
    entry.otherButton = playButton(entry, 'other', 'play ' + row[OTHER]);
    cell.appendChild(entry.otherButton);
    cell.appendChild(make('span', 'name', row[OTHER]));
    return cell;
  }

  var entries = data.map(function (row) {
    var entry = {row: row, wavButton: null, otherButton: null};
    var tr = make('tr');
    tr.dataset.slot = String(row[SLOT]);
    tr.dataset.gets = GETS_NAMES[row[GETS]];
    tr.appendChild(make('td', 'slot', String(row[SLOT])));
    tr.appendChild(make('td', 'title', row[TITLE]));
    tr.appendChild(make('td', 'length', row[HOLDS] === HOLDS_NONE ? '' : (Math.round(row[MS] / 10) / 100).toFixed(2) +
        ' s'));
    entry.tr = tr;
    tr.appendChild(fileCell(entry));
    tr.appendChild(runCell(entry));
    var line = make('td', 'line');
    line.appendChild(copyButton(row[SLOT]));
    tr.appendChild(line);
    // What a search looks through: the title and the names (the WAV
    // file's without "i_SLOT_", so that "100" finds slot 100, not 1000).
    entry.slot = String(row[SLOT]);
    entry.text = (row[TITLE] + '\n' + row[WAV].replace(/^i_\d+_/, '') + '\n' + row[OTHER]).toLowerCase();
    entry.patched = row[GETS] !== GETS_GAME;
    entry.edit = row[HOLDS] === HOLDS_EDIT;
    return entry;
  });

  var rowsFragment = document.createDocumentFragment();
  entries.forEach(function (entry) { rowsFragment.appendChild(entry.tr); });
  shownBody.appendChild(rowsFragment);

  // ---- What the page sums up.

  var sounds = 0, replaced = 0, filled = 0, emptied = 0, edits = 0;
  entries.forEach(function (entry) {
    var row = entry.row;
    if (row[GETS] === GETS_REPLACED) replaced += 1;
    if (row[GETS] === GETS_FILLED) filled += 1;
    if (row[GETS] === GETS_EMPTIED) emptied += 1;
    if (row[HOLDS] !== HOLDS_NONE) sounds += 1;
    if (row[HOLDS] === HOLDS_EDIT) edits += 1;
  });
  var total = count(sounds, 'sound', 'sounds') + ' in the game\'s archive; ' +
      (replaced + filled + emptied === 0 ? 'every slot keeps the game\'s sound'
                                         : 'patch_list.txt replaces ' + replaced + ', fills ' + filled +
                                           ' and empties ' + emptied);
  if (edits > 0) total += '; ' + count(edits, 'WAV file holds your edit', 'WAV files hold your edits');

  // ---- Searching.

  function matches(entry, words) {
    for (var k = 0; k < words.length; k++) {
      var word = words[k];
      var number = /^\d+#?$/.test(word) ? word.replace('#', '') : null;
      if (number !== null && entry.slot === number) continue;
      if (entry.text.indexOf(word) < 0) return false;
    }
    return true;
  }

  function filter() {
    var words = search.value.toLowerCase().split(/\s+/).filter(function (word) { return word !== ''; });
    var kind = which.value;
    var shown = 0;
    entries.forEach(function (entry) {
      var show = (kind === 'all' || (kind === 'patched' && entry.patched) || (kind === 'edits' && entry.edit)) &&
          matches(entry, words);
      entry.tr.hidden = !show;
      if (show) shown += 1;
    });
    none.hidden = shown > 0;
    summary.textContent = total + (shown === entries.length ? '' : ' \u2014 showing ' + count(shown, 'slot', 'slots') +
        ' of ' + entries.length.toLocaleString('en'));
  }

  search.addEventListener('input', filter);
  which.addEventListener('change', filter);
  document.getElementById('play-shown').addEventListener('click', playShown);
  document.getElementById('stop').addEventListener('click', stop);
  filter();

  // The column heads stay below the header as the rows scroll.
  var header = document.querySelector('header');
  function placeHeads() {
    document.documentElement.style.setProperty('--head', header.offsetHeight + 'px');
  }
  window.addEventListener('resize', placeHeads);
  placeHeads();
})();
