#!/usr/bin/env python3
"""The page of every sound (BRV_SOUNDS.html) in a real browser, opened from
the disk (file://) as a user opens it.

Runs the built brevalt on archives made here: one of hostile titles and
file names (markup, quotes, & % # ?, a line break, bytes 0x80 to 0xFF, a
WAV file named .ogg, files named by a patch line in the new directory and
by an absolute path elsewhere), and one of 1,500 sounds of short cryptic
titles. Then, in the browser: the number of rows; what each row shows
(titles and names as text, what the slot gets, agreeing with phase2's
counts); that a search narrows the rows as one types; that for a sample of
rows the audio's duration after loading is the sound's length, for the
game's sound and for the file a patch line names beside it; that playing
the shown rows one after another plays each of them in turn; that nothing
of a hostile title runs or becomes markup; and that these checks do fail
on the same page with its escaping undone. Saves screenshots of the page
at 1,500 sounds.

    sound_page_test.py --brevalt PATH --browser chromium|firefox --artefacts DIR

Exits 0 when every check holds, 1 when one fails, and 77 (a skipped test
to CTest) where the browser is not installed.
"""

import argparse
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browsers import BROWSERS, BrowserMissing  # noqa: E402

SKIPPED = 77
FRAME = 4  # bytes of a stereo 16-bit frame
RATE = 11025


# ---- Archives and WAV files, written here.

def samples(seconds, seed):
    """Square-wave samples of a length and pitch of their own."""
    frames = max(1, round(seconds * RATE))
    half = 8 + seed % 40
    period = struct.pack('<hh', 2500, 2500) * half + struct.pack('<hh', -2500, -2500) * half
    return (period * (frames // (2 * half) + 1))[:frames * FRAME]


def wav_file(data):
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 2, RATE, RATE * FRAME, FRAME, 16) + b'data' + struct.pack('<I', len(data)) +
            data)


def write_archive(old_dir, sounds):
    """soundidx.mul and sound.mul of sounds {slot: (title bytes, samples)}."""
    os.makedirs(old_dir, exist_ok=True)
    records = [(0xFFFFFFFF, 0xFFFFFFFF, slot + 1, 0) for slot in range(4096)]
    with open(os.path.join(old_dir, 'sound.mul'), 'wb') as data:
        offset = 0
        for slot in sorted(sounds):
            title, sound = sounds[slot]
            records[slot] = (offset, 32 + len(sound), slot + 1, 0)
            data.write(title[:32].ljust(32, b'\0') + sound)
            offset += 32 + len(sound)
    with open(os.path.join(old_dir, 'soundidx.mul'), 'wb') as index:
        index.write(b''.join(struct.pack('<IIHH', *record) for record in records))


def seconds_of(sound):
    return (len(sound) // FRAME) / RATE


class Row:
    """What a row of the page should show."""

    def __init__(self, slot, title='', seconds=None, wav='', gets='game', edit=False, other='', other_seconds=None):
        self.slot, self.title, self.seconds, self.wav = slot, title, seconds, wav
        self.gets, self.edit, self.other, self.other_seconds = gets, edit, other, other_seconds

    def text(self):
        """What a search looks through, as the page's script takes it."""
        return (self.title + '\n' + re.sub(r'^i_\d+_', '', self.wav) + '\n' + self.other).lower()


def shown(name_bytes):
    """A title or name as the page shows it on this system: bytes that are
    no UTF-8 as U+FFFD, each."""
    return name_bytes.decode('utf-8', errors='replace')


class Scene:
    """An old archive, a new directory, and the runs of the tool on them."""

    def __init__(self, root, name, brevalt, sounds):
        self.dir = os.path.join(root, name)
        self.brevalt = os.path.abspath(brevalt)
        self.sounds = sounds
        write_archive(os.path.join(self.dir, 'old'), sounds)
        os.makedirs(self.new())
        self.named = {}  # slot: (name as the line gives it, the file's samples, or None to empty it)
        self.edits = set()

    def new(self, name=''):
        return os.path.join(self.dir, 'new', name) if name else os.path.join(self.dir, 'new')

    def run(self):
        done = subprocess.run([self.brevalt, 'old', 'new'], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return done.returncode, done.stdout.decode('utf-8', errors='replace')

    def wav_name(self, slot):
        """The name phase1 gave the slot's WAV file, from the directory."""
        start = ('i_%d_' % slot).encode()
        names = [n for n in os.listdir(os.fsencode(self.new())) if n.startswith(start)]
        return names[0] if len(names) == 1 else b'(%d files of slot %d)' % (len(names), slot)

    def edit(self, slot):
        """The user edits the slot's WAV file: other samples of the same length."""
        path = os.path.join(os.fsencode(self.new()), self.wav_name(slot))
        title, sound = self.sounds[slot]
        with open(path, 'wb') as out:
            out.write(wav_file(samples(seconds_of(sound), slot + 977)))
        self.edits.add(slot)

    def name(self, slot, name, sound, where=None):
        """A patch line gives the slot a file (written to `where`, or into
        the new directory); `sound` None empties the slot."""
        path = where if where else self.new(name)
        if sound is not None and not os.path.exists(path):
            with open(path, 'wb') as out:
                out.write(wav_file(sound))
        self.named[slot] = (name, sound)

    def write_patch_list(self):
        with open(self.new('patch_list.txt'), 'w', encoding='utf-8') as out:
            for slot, (name, sound) in self.named.items():
                out.write('%d#%s\n' % (slot, name if sound is not None else 'no_name'))

    def rows(self):
        rows = []
        for slot in sorted(set(self.sounds) | {s for s, (_, sound) in self.named.items() if sound is not None}):
            row = Row(slot)
            if slot in self.sounds:
                title, sound = self.sounds[slot]
                row.title, row.seconds, row.wav = shown(title), seconds_of(sound), shown(self.wav_name(slot))
                row.edit = slot in self.edits
            if slot in self.named:
                name, sound = self.named[slot]
                if sound is None:
                    row.gets = 'emptied'
                else:
                    row.gets = 'replaced' if slot in self.sounds else 'filled'
                    row.other, row.other_seconds = name, seconds_of(sound)
            rows.append(row)
        return rows

    def url(self, name='BRV_SOUNDS.html'):
        return 'file://' + urllib.parse.quote(os.path.abspath(self.new(name)))


# ---- The checks in the browser.

class Checks:
    """The checks of one page; what fails goes to `failed`."""

    def __init__(self, browser, label, failed):
        self.browser = browser
        self.label = label
        self.failed = failed

    def expect(self, holds, what):
        if not holds:
            self.failed.append('%s: %s' % (self.label, what))
        return holds


PLAYER_STATE = '''
const p = document.getElementById('player');
return [p.dataset.slot || '', p.dataset.which || '', p.readyState, p.duration,
        document.getElementById('now').textContent];
'''


def shown_rows(browser):
    """[slot, title, length, WAV name, what it gets, notes] of each shown row."""
    return browser.js('''
return Array.from(document.querySelectorAll('#rows-shown tr')).filter(tr => !tr.hidden).map(tr => [
  Number(tr.dataset.slot), tr.querySelector('td.title').textContent, tr.querySelector('td.length').textContent,
  (tr.querySelector('td.wav .name') || {textContent: ''}).textContent, tr.dataset.gets,
  tr.querySelector('td.run').textContent + ' ' + tr.querySelector('td.wav').textContent,
  (tr.querySelector('td.run .name') || {textContent: ''}).textContent, tr.querySelector('td.line').textContent]);
''')


def check_rows(checks, rows, counts):
    """The rows as the page shows them: one per slot with a sound, in slot
    order, each title and name as text, what each slot gets agreeing with
    phase2's counts."""
    browser = checks.browser
    page = shown_rows(browser)
    if not checks.expect(len(page) == len(rows), 'the page shows %d rows, not %d' % (len(page), len(rows))):
        return
    for want, got in zip(rows, page):
        slot, title, length, wav, gets, notes, other, line = got
        checks.expect(slot == want.slot, 'row of slot %d where slot %d should be' % (slot, want.slot))
        checks.expect(title == want.title, 'slot %d shows the title %r, not %r' % (slot, title, want.title))
        checks.expect(wav == want.wav, 'slot %d shows the WAV file %r, not %r' % (slot, wav, want.wav))
        checks.expect(gets == want.gets, 'slot %d gets %r, not %r' % (slot, gets, want.gets))
        checks.expect(other == want.other, 'slot %d shows the named file %r, not %r' % (slot, other, want.other))
        checks.expect(line == '%d#' % slot, 'slot %d offers %r as the start of its patch line' % (slot, line))
        if want.seconds is not None:
            # Shown to the hundredth, of a length in whole milliseconds.
            checks.expect(length.endswith(' s') and abs(float(length[:-2]) - want.seconds) <= 0.0055,
                          'slot %d shows the length %r for %.4f s' % (slot, length, want.seconds))
        says_edit = 'plays your edit, not the game\'s sound' in notes
        checks.expect(says_edit == want.edit, 'slot %d %s that its WAV file plays an edit' %
                      (slot, 'says' if says_edit else 'does not say'))
    tally = browser.js('''
const n = g => document.querySelectorAll('#rows-shown tr[data-gets="' + g + '"]').length;
return [n('replaced'), n('filled'), n('emptied')];''')
    checks.expect(tally == counts, 'rows replaced, filled, emptied: %s; phase2 counted %s' % (tally, counts))


def check_nothing_ran(checks):
    """No title or name became markup, and nothing of them ran."""
    browser = checks.browser
    found = browser.js('''
return [document.querySelectorAll('img, iframe, object, embed, svg, [onerror], [onload]').length,
        document.scripts.length, document.title, Boolean(window.brevaltPwned)];''')
    checks.expect(found[0] == 0, '%d elements of markup that a title or name made' % found[0])
    checks.expect(found[1] == 2, '%d script elements, not 2' % found[1])
    checks.expect(found[2] == 'Every sound - brevalt', 'the document title is %r' % found[2])
    checks.expect(not found[3], 'a title ran a script')
    errors = browser.page_errors()
    checks.expect(not errors, 'the page threw: %s' % errors[:1])


def check_search(checks, rows, queries):
    """Typing narrows the rows: each query shows the rows whose slot it
    names or whose title or file names hold each of its words."""
    browser = checks.browser
    for query in queries:
        browser.type('#search', query)
        words = query.lower().split()

        def matches(row):
            for word in words:
                if re.fullmatch(r'\d+#?', word) and str(row.slot) == word.rstrip('#'):
                    continue
                if word not in row.text():
                    return False
            return True
        want = [row.slot for row in rows if matches(row)]
        got = [row[0] for row in shown_rows(browser)]
        checks.expect(got == want, 'the search %r shows slots %s, not %s' % (query, got[:20], want[:20]))
    browser.type('#search', '')
    checks.expect(len(shown_rows(browser)) == len(rows), 'an empty search does not show every row again')


def play_and_measure(browser, slot, which):
    """Clicks the row's play button; the duration of what loads, or why not."""
    cell = 'td.wav' if which == 'wav' else 'td.run'
    browser.click('#rows-shown tr[data-slot="%d"] %s button.play' % (slot, cell))
    try:
        browser.wait_for('(function () { const p = document.getElementById("player");'
                         'return (p.dataset.slot === "%d" && p.dataset.which === "%s" && p.readyState >= 1) ||'
                         'document.getElementById("now").textContent.startsWith("cannot play"); })()' % (slot, which),
                         'slot %d to load' % slot)
    except TimeoutError as error:
        return None, str(error)
    state = browser.js(PLAYER_STATE)
    browser.click('#stop')
    if state[4].startswith('cannot play'):
        return None, state[4]
    return state[3], ''


def check_durations(checks, rows, sample):
    """For the sampled rows, the audio's duration once it is loaded is the
    sound's length: the WAV file's, and that of the file a patch line names."""
    by_slot = {row.slot: row for row in rows}
    for slot, which in sample:
        row = by_slot[slot]
        want = row.seconds if which == 'wav' else row.other_seconds
        duration, why = play_and_measure(checks.browser, slot, which)
        if checks.expect(duration is not None, 'slot %d (%s) does not play: %s' % (slot, which, why)):
            checks.expect(abs(duration - want) <= 0.005, 'slot %d (%s) lasts %.4f s in the browser, not %.4f s' %
                          (slot, which, duration, want))


def check_play_shown(checks, rows, query):
    """"Play shown" plays the shown rows one after another, each to its end."""
    browser = checks.browser
    browser.type('#search', query)
    want = ['%d' % row[0] for row in shown_rows(browser)]
    # What plays is told by the player's slot as it starts playing; each
    # ending is counted (the page starts the next row as one ends).
    browser.js('''
const p = document.getElementById('player');
const body = document.body;
body.dataset.started = '';
body.dataset.ended = '0';
if (!body.dataset.listening) {
  body.dataset.listening = '1';
  p.addEventListener('playing', () => {
    const started = body.dataset.started.split(' ').filter(s => s);
    if (started[started.length - 1] !== p.dataset.slot) body.dataset.started += p.dataset.slot + ' ';
  });
  p.addEventListener('ended', () => { body.dataset.ended = String(Number(body.dataset.ended) + 1); });
}''')
    browser.click('#play-shown')
    try:
        browser.wait_for('document.getElementById("now").textContent.startsWith("played ")', 'the rows to play',
                         timeout=60)
    except TimeoutError:
        pass
    started, ended = browser.js('return [document.body.dataset.started, document.body.dataset.ended];')
    checks.expect(started.split() == want, 'playing the shown rows played slots %s, not %s' % (started.split(), want))
    checks.expect(int(ended) == len(want), 'playing the shown rows came to %s ends, not %d' % (ended, len(want)))
    browser.type('#search', '')


def unescaped_copy(scene):
    """The page as a writer that escapes nothing would have written it."""
    with open(scene.new('BRV_SOUNDS.html'), 'rb') as page:
        text = page.read().decode('ascii')
    start = text.index('id="rows">') + len('id="rows">')
    end = text.index('</script>', start)
    data = re.sub(r'\\u([0-9a-f]{4})', lambda m: chr(int(m.group(1), 16)), text[start:end])
    with open(scene.new('BRV_SOUNDS_unescaped.html'), 'wb') as page:
        page.write((text[:start] + data + text[end:]).encode('utf-8', errors='surrogatepass'))
    return scene.url('BRV_SOUNDS_unescaped.html')


def counts_of(out):
    found = re.search(r'the patch list replaced (\d+), filled (\d+) and emptied (\d+) slots', out)
    return [int(n) for n in found.groups()] if found else None


# ---- The scenes.

def hostile_scene(root, brevalt, failed):
    """Titles and names that an archive or a patch list from anywhere may hold."""
    titles = {
        0: b'dooropn2',
        7: b'door_creak.ogg',  # WAV data, named .ogg by its title
        12: b'</script><img src=x onerror=z()>',
        13: b'a"b\'c&d%e#f?g',
        14: b'line1\nline2<b>',
        15: b'caf\xe9 \x80\xff',
        16: b'm_die01',  # no extension at all
        17: b'<svg onload=brevaltPwned=1>',
        21: b'swsh03.wav',
        22: b'swsh03.wav',  # the same title in two slots
        30: b'grzly1',
        40: b'bear',
        41: b'sword',
        60: b'gone',
        61: b'door',
    }
    sounds = {slot: (title, samples(0.1 + 0.013 * slot, slot)) for slot, title in titles.items()}
    scene = Scene(root, 'hostile', brevalt, sounds)
    status, out = scene.run()  # the first run: no patch list yet
    if status != 255 or out.count('listen to every sound: new/BRV_SOUNDS.html\n') != 1:
        failed.append('the first run ended with %d and named the page %d times:\n%s' %
                      (status, out.count('listen to every sound'), out))
    first_rows = scene.rows()
    scene.edit(30)
    elsewhere = os.path.join(root, 'elsewhere')
    os.makedirs(elsewhere)
    absolute = os.path.join(elsewhere, 'bear#1%C3&?.wav')
    scene.name(40, absolute, samples(0.77, 3), where=absolute)
    scene.name(41, 'x"y\'z&w%v#u?t<s>.wav', samples(0.55, 4))
    scene.name(50, 'fill.wav', samples(0.33, 5))
    scene.name(60, None, None)
    scene.name(61, shown(scene.wav_name(0)), sounds[0][1])
    scene.write_patch_list()
    status, out = scene.run()
    if status != 0 or out.count('listen to every sound: new/BRV_SOUNDS.html\n') != 1:
        failed.append('the run with a patch list ended with %d:\n%s' % (status, out))
    return scene, first_rows, counts_of(out)


STEMS = ['dooropn', 'doorcls', 'gateopn', 'creak', 'grzly', 'bear', 'wolf', 'swsh', 'swrdhit', 'arrow', 'bowfire',
         'drgn', 'spell', 'fizzle', 'gold', 'chest', 'step', 'splsh', 'thndr', 'wind', 'bird', 'crow', 'horse',
         'ghost', 'mgc', 'hit', 'miss', 'yell', 'cough', 'burp', 'drip', 'fire', 'lava', 'bell', 'gong', 'drum',
         'harp', 'lute', 'chop', 'mine', 'rat', 'orc', 'troll', 'lich', 'bat', 'frog', 'crkt', 'owl', 'lvlup']


def many_scene(root, brevalt, failed):
    """1,500 sounds of short cryptic titles, 0.05 to 1.5 s, among empty
    slots; a few lines of a patch list and an edit near the top."""
    chance = random.Random(38)
    slots = sorted(chance.sample(range(4096), 1500))
    sounds = {}
    for n, slot in enumerate(slots):
        stem = chance.choice(STEMS)
        title = chance.choice(['%s%d', '%s%02d', '%s%d.wav', 'm_%s%02d', 'f_%s%d']) % (stem, chance.randint(1, 12))
        seconds = math.exp(chance.uniform(math.log(0.05), math.log(1.5)))
        sounds[slot] = (title.encode(), samples(seconds, n))
    scene = Scene(root, 'many', brevalt, sounds)
    status, out = scene.run()
    if status != 255:
        failed.append('the first run of 1,500 sounds ended with %d:\n%s' % (status, out))
    empty = [slot for slot in range(slots[12]) if slot not in sounds]
    scene.name(slots[2], 'my_door.wav', samples(0.62, 1))
    scene.name(slots[9], 'new_growl.wav', samples(0.91, 2))
    scene.name(empty[0], 'extra_swing.wav', samples(0.35, 3))
    scene.name(slots[6], None, None)
    scene.edit(slots[4])
    scene.write_patch_list()
    status, out = scene.run()
    if status != 0 or out.count('listen to every sound: new/BRV_SOUNDS.html\n') != 1:
        failed.append('the run of 1,500 sounds with a patch list ended with %d:\n%s' % (status, out))
    return scene, counts_of(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--brevalt', required=True)
    parser.add_argument('--browser', required=True, choices=sorted(BROWSERS))
    parser.add_argument('--artefacts', required=True, help='where the screenshots go')
    options = parser.parse_args()
    try:
        browser = BROWSERS[options.browser]()
    except BrowserMissing as missing:
        print('skipped: %s' % missing)
        return SKIPPED
    root = tempfile.mkdtemp(prefix='brevalt-page-')
    failed = []
    try:
        os.makedirs(options.artefacts, exist_ok=True)
        scene, first_rows, counts = hostile_scene(root, options.brevalt, failed)
        rows = scene.rows()
        # The first run's page told the game's sound for every slot; the
        # second one's is in place now, so the first is seen by its rows.
        checks = Checks(browser, 'hostile titles and names', failed)
        browser.open(scene.url())
        check_rows(checks, rows, counts)
        check_nothing_ran(checks)
        check_search(checks, rows, ['door', 'SWSH', 'swsh03.wav 22', '13#', '7', 'caf', 'no such sound'])
        check_durations(checks, rows, [(0, 'wav'), (7, 'wav'), (12, 'wav'), (13, 'wav'), (14, 'wav'), (15, 'wav'),
                                       (16, 'wav'), (17, 'wav'), (22, 'wav'), (40, 'wav'), (40, 'other'),
                                       (41, 'wav'), (41, 'other'), (50, 'other'), (60, 'wav')])
        check_play_shown(checks, rows, 'door')
        if len(first_rows) != len(scene.sounds) or any(row.gets != 'game' for row in first_rows):
            failed.append('the first run is expected to give every slot the game\'s sound')

        # The same checks fail on the page with its escaping undone.
        undone = Checks(browser, 'escaping undone', [])
        browser.open(unescaped_copy(scene))
        check_rows(undone, rows, counts)
        check_nothing_ran(undone)
        if not undone.failed:
            failed.append('the checks pass on the page with its escaping undone: they would not see it missing')

        many, many_counts = many_scene(root, options.brevalt, failed)
        many_rows = many.rows()
        checks = Checks(browser, '1,500 sounds', failed)
        browser.open(many.url())
        check_rows(checks, many_rows, many_counts)
        browser.screenshot(os.path.join(options.artefacts, 'sound_page_1500_%s.png' % browser.name))
        check_search(checks, many_rows, ['door', 'grzly', 'm_', '100', 'wav 1'])
        with_wav = [row for row in many_rows if row.wav and not row.edit]
        step = len(with_wav) // 8
        check_durations(checks, many_rows, [(with_wav[k * step].slot, 'wav') for k in range(8)] +
                        [(row.slot, 'other') for row in many_rows if row.other][:2])
        browser.type('#search', 'door')
        browser.screenshot(os.path.join(options.artefacts, 'sound_page_1500_search_%s.png' % browser.name))
    except Exception as error:  # a browser that fails to answer fails the test, saying where
        failed.append('%s: %r' % (type(error).__name__, error))
    finally:
        browser.close()
        shutil.rmtree(root, ignore_errors=True)
    for line in failed:
        print('FAILED ' + line)
    print('%s: %s' % (browser.name, 'every check holds' if not failed else '%d checks failed' % len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
