#!/usr/bin/env node
// Checks the translation tables against the English one: the same keys, the same
// placeholders per key, the ".win" variants, the brand names kept, no empty texts, every plural
// form the language's rules need, a generic-app sentence for every sentence that names the app,
// the typography checks of TYPOGRAPHY, each table's own words (GLOSSARY), the words it has settled
// against (TERMS), its register, "one" forms that also count 21, 31, … and speak of one, and an
// exact zero where the language's rules count 0 as one but its speakers do not, and a confirm's
// answer that names its own action, not another one.
// Usage: node ui/scripts/check-translations.mjs [tables folder]
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parsePlurals, placeholdersOf } from '../src/i18n/translate.js';
import { Confirms, GenericAnswers } from '../src/i18n/confirms.js';

const here = dirname(fileURLToPath(import.meta.url));
const i18n = resolve(here, '../src/i18n');

const WINDOWS_KEYS = [
  'live.todayLocal.win',
  'library.selectHint.win',
  'connections.remote.hint.win',
  'tips.playerToggle.win',
  'tips.player.other.win',
  'tips.player.none.win',
  'settings.launchAtLoginHint.win',
  'settings.audio.viaDeviceHint.win',
  'settings.audio.voiceOutHint.win',
  'settings.audio.getBlackhole.win',
];
// Names that stay as they are in every language.
const FIXED_TERMS = ['Quibbet', 'OBS', 'Twitch', 'StreamElements', 'Streamlabs'];

const placeholders = (text) => placeholdersOf(text).join(',');

// The app's word lists the screens name with a text each (wire-records.js, written by the records
// tool), and the keys those texts take: a word added to a list needs its text in every table.
const LIST_KEYS = {
  Animations: 'editor.anim.',
  Positions: 'editor.pos.',
  Presets: 'editor.preset.',
  TriggerTypes: 'editor.tr.',
  LicenseWords: 'editor.rights.',
  LookAnimations: 'look.anim.',
  TextEffectStyles: 'tips.fx.style.',
  PlayModes: 'settings.mode.',
  Roles: 'editor.role.',
  ObsActionTypes: 'editor.obs.',
  CardColors: 'editor.color.',
};
function appLists() {
  const text = readFileSync(resolve(here, '../src/app/wire-records.js'), 'utf8');
  /** @type {Record<string, string[]>} */
  const lists = {};
  for (const m of text.matchAll(/export const (\w+) = (\[[^\]]*\]);/g))
    lists[m[1]] = JSON.parse(m[2].replace(/'/g, '"').replace(/,\s*\]$/, ']'));
  return lists;
}

// Per language, what a text must not hold: [pattern, what is wrong].
const TYPOGRAPHY = {
  // French puts a no-break space before high punctuation and inside guillemets.
  fr: [
    // (a "!" or "?" before a word is a chat command, "!boom")
    [/ [:;!?](?![\p{L}\p{N}{])| »/u, 'a plain space before high punctuation (use a no-break space)'],
    [/«(?![\u00a0\u202f])/, 'no no-break space after «'],
    [/[^\s\u00a0\u202f/\d][;!?»]|[^\s\u00a0\u202f/\d]:(?=\s|$)/u, 'no space before high punctuation'],
  ],
  // {step} is filled with the table's own words, so a space beside it stands inside the sentence.
  ja: [
    [/:(?![/\d])/, 'a Latin colon (use ：)'],
    [/ \{step\}|\{step\} /u, 'a space beside {step}, which holds Japanese text'],
  ],
  zh: [[/ \{step\}|\{step\} /u, 'a space beside {step}, which holds Chinese text']],
  th: [
    // A question ends with its question mark ("ลบไหม?").
    [/ไหม$/u, 'a question without "?"'],
    // Thai joins its list of steps with spaces, so spaces round {step} read as more list items.
    [/ \{step\}|\{step\} /u, 'a space beside {step}'],
  ],
  tr: [
    // "meme" is a body part in Turkish; the word is "mim".
    [/\bmeme/i, '"meme" (use "mim")'],
    // The name ends in e: its suffixes take front vowels, and -ten after the voiceless t.
    [/Quibbet’(?:[ıa]|d[aı]|t[aı])/u, 'Quibbet takes front-vowel suffixes: ’i, ’e, ’in, ’ten'],
  ],
  // {step} is always one of the table's own step names, so the particle can be the right one.
  ko: [[/\{step\}을\(를\)/u, 'the step names are known nouns: no generic particle']],
};
// French also keeps a number and its percent sign or unit together.
TYPOGRAPHY.fr.push(
  [
    /[\d}] (?:%|dB|ms|s|px|min|h|Mo|Go|Ko)(?![\p{L}\d])/u,
    'a plain space before a percent sign or a unit (use a no-break space)',
  ],
  [/[\d}]%/u, 'no space before a percent sign'],
);
// A table that writes the typographic apostrophe writes it everywhere. (English keeps the
// texts its screens quote with a straight one.)
const CURLY_APOSTROPHE = [/\p{L}'\p{L}/u, 'an ASCII apostrophe (use ’)'];

// The things the product talks about, as English names them; brand and command names that
// merely contain the word are left out first.
const CONCEPTS = {
  tip: /\btips?\b/i,
  donation: /\bdonations?\b/i,
  meme: /\bmemes?\b/i,
  card: /\bcards?\b/i,
  overlay: /\boverlays?\b/i,
  stream: /\bstream\b/i,
};
const conceptText = (english) => english.replace(/Quibbet Tips|Stream Deck|GIFs stream|![a-z]+/g, '');
// Donations belong to the donation services; a donation word anywhere else is a tip called a donation.
const DONATION_CONTEXT = /donation|StreamElements|Streamlabs/i;

// Per language, the word (a pattern) its table uses for each thing: a text whose English names
// the thing must use it. The donation word also marks a tip swapped for a donation.
const GLOSSARY = {
  cs: {
    tip: 'spropitn',
    donation: '(?<!\\p{L})dar(?:u|y|em|ů)?(?!\\p{L})',
    meme: 'mem',
    card: 'kar(?:t|et)',
    overlay: 'overlay',
    stream: 'stream',
  },
  da: { tip: 'drikkepenge', donation: 'donation', meme: 'meme', card: 'kort', overlay: 'overlay', stream: 'stream' },
  de: { tip: 'trinkgeld', donation: 'spende', meme: 'meme', card: 'karte', overlay: 'overlay', stream: 'stream' },
  es: { tip: 'propina', donation: 'donaci', meme: 'meme', card: 'tarjeta', overlay: 'overlay', stream: 'stream' },
  fi: { tip: 'tip', donation: 'lahjoi', meme: 'meem', card: 'kort', overlay: 'overlay', stream: 'striim' },
  fr: {
    tip: 'pourboire',
    donation: '(?<!\\p{L})dons?(?!\\p{L})',
    meme: 'mème',
    card: 'carte',
    overlay: 'overlay',
    stream: 'stream',
  },
  id: { tip: 'tip', donation: 'donasi', meme: 'meme', card: 'kartu', overlay: 'overlay', stream: 'stream' },
  it: { tip: 'manc[ei]', donation: 'donazion', meme: 'meme', card: 'card', overlay: 'overlay', stream: 'live' },
  ja: { tip: 'チップ', donation: '投げ銭', meme: 'ミーム', card: 'カード|枚', overlay: 'オーバーレイ', stream: '配信' },
  ko: { tip: '팁', donation: '후원', meme: '밈', card: '카드', overlay: '오버레이', stream: '방송' },
  nb: { tip: 'tips', donation: 'donasjon', meme: 'meme', card: 'kort', overlay: 'overlay', stream: 'strøm|stream' },
  nl: { tip: 'fooi', donation: 'donatie', meme: 'meme', card: 'kaart', overlay: 'overlay', stream: 'stream' },
  pl: { tip: 'napiw', donation: 'donac', meme: 'mem', card: 'kart', overlay: 'nakład', stream: 'stream' },
  pt: { tip: 'gorjeta', donation: 'doaç', meme: 'meme', card: 'card', overlay: 'overlay', stream: 'live' },
  ru: { tip: 'чаев', donation: 'донат', meme: 'мем', card: 'карточ', overlay: 'оверле', stream: 'стрим|эфир' },
  sv: { tip: 'dricks', donation: 'donation', meme: 'meme', card: 'kort', overlay: 'overlay', stream: 'stream' },
  th: { tip: 'ทิป', donation: 'โดเนต', meme: 'มีม', card: 'การ์ด|ใบ', overlay: 'โอเวอร์เลย์', stream: 'สตรีม|ไลฟ์' },
  tr: { tip: 'bahşiş', donation: 'bağış', meme: 'mim', card: 'kart', overlay: 'overlay', stream: 'yayın' },
  uk: { tip: 'чайов', donation: 'донат', meme: 'мем', card: 'карт', overlay: 'оверле', stream: 'стрім|ефір' },
  vi: { tip: 'tip', donation: 'donate', meme: 'meme', card: 'thẻ', overlay: 'overlay', stream: 'stream|live' },
  zh: { tip: '打赏', donation: '捐赠', meme: '梗', card: '卡', overlay: '叠加层', stream: '直播' },
};
const glossaryPattern = (source) => new RegExp(source, 'iu');

// The imperatives (du form) the German table starts its instructions with; after a colon they
// begin a sentence, so they take a capital. ("achte" is left out: it is also "eighth".)
const DE_IMPERATIVES = [
  'aktualisiere',
  'bearbeite',
  'behalte',
  'durchsuche',
  'drücke?',
  'entferne',
  'erstatte',
  'erstelle',
  'ersetze',
  'führe',
  'fülle',
  'füge',
  'gib',
  'hänge',
  'hebe?',
  'installiere',
  'klicke?',
  'kopiere',
  'korrigiere',
  'lass',
  'lege?',
  'löse',
  'melde?',
  'nutze',
  'öffne',
  'prüfe',
  'richte',
  'scanne',
  'schalte',
  'schließe',
  'schreibe?',
  'sende',
  'setze',
  'spiele?',
  'starte',
  'teile',
  'teste',
  'tippe',
  'verbinde',
  'versuche?',
  'verwende',
  'warte',
  'wähle',
  'ziehe?',
].join('|');

// Per language, a word its table has settled against: [pattern of the old word, what the table
// says instead, and optionally the keys it applies to]. A term fixed in a few keys tends to come
// back in the next new one; this names it. Each pattern is written to leave the look-alikes alone
// (fi "osoite", pl "zagranica", uk "розіграш", tr "çalışmak", ru "1 мем из «{name}» добавлен").
const TERMS = {
  cs: [
    [
      /(?<!\p{L})hrají(?!\p{L})[^.;]*?kliknutí/iu,
      '"fungují" for clicks that still work ("Dál fungují jen kliknutí na karty")',
    ],
    // (a neuter "-lo" is left out: "„{name}“ se nepodařilo importovat" is impersonal and right)
    [
      /(?<=^|[.!?]\s+)„\{name\}“\s+(?:se\s+)?\p{L}+(?:l|la|ly|n|na|no|ny)(?!\p{L})/u,
      'a noun for {name} to agree with, or the participle first ("Karta „{name}“ se přehrála", "Přidáno do tvé knihovny: „{name}“")',
    ],
    // the streamer's own past forms are written for either gender
    [/(?<!\p{L})jsi (?:\p{L}+ )?\p{L}+l(?!\p{L}|\(a\))/u, '"-l(a)" for the streamer\'s past forms ("změnil(a)")'],
  ],
  nl: [
    [/streamingapp/iu, '"streaming-app"'],
    // clicks on cards still work: they play nothing themselves
    [/klikken\b[^.;]*?(?<!\p{L})spelen(?!\p{L})/iu, '"werken" ("klikken op kaarten werken nog")'],
  ],
  da: [[/\{n\}\s+drikkepenge/iu, '"betaling(er) med drikkepenge" as what is counted']],
  // A full sentence after a colon starts with a capital: a pronoun, article or "dort" whose
  // clause has one of these verbs, or an imperative.
  de: [
    [
      new RegExp(
        String.raw`:\s(?:(?:das|der|die|dort|es|du|sie)\s[^.;:]*?(?<!\p{L})(?:ist|sind|war|kann|konnte|konnten|können|fehlt|fehlen|bleibt|wird|werden|wurde|wurden|hat|haben|gibt)(?!\p{L})|(?:${DE_IMPERATIVES})(?!\p{L}))`,
        'u',
      ),
      'a capital letter after the colon ("…: Die Datei fehlt")',
    ],
  ],
  fi: [
    [/(?<!\p{L})soit\p{L}*/iu, 'toistaa ("Toista", "toistettu")'],
    // toistua is "to recur": a card does not recur, it is played
    [/(?<!\p{L})toistu\p{L}*/iu, 'toistaa ("ei toistettu", "voi taas toistaa")'],
  ],
  it: [
    [
      /^“\{name\}”(?:\s+\p{L}+){0,2}?\s+\p{L}+at[ae](?!\p{L})/u,
      'a noun for {name} to agree with ("La card “{name}” è stata…")',
    ],
  ],
  ja: [
    [/ブラウザー/u, 'ブラウザ'],
    [/コンピューター/u, 'パソコン'],
    [/壊れ/u, '破損 for a damaged file'],
  ],
  ko: [[/팁\s*\{n\}\s*개|\{n\}\s*개의?\s*팁/u, '건 as the counter of tips ("팁 {n}건")']],
  pl: [
    [/wizualizac\p{L}*/iu, 'obraz ("Obraz", "dźwięki i obrazy")'],
    [/(?<!\p{L})zagra(?!nic)\p{L}*/iu, 'odtworzyć ("Odtwórz", "odtworzono")'],
    [/aplikacj\p{L}* do streamowania/iu, '"program do streamowania" for the streaming app'],
    [
      /(?<!\p{L})grają(?!\p{L})[^.;]*?kliknięci\p{L}*/iu,
      '"działają" for clicks that still work ("Działają dalej tylko kliknięcia kart")',
    ],
  ],
  pt: [
    [/apps? de transmiss[ãa]o/iu, '"app de streaming" for the streaming app'],
    [/ambiente de trabalho/iu, '"área de trabalho" / "ambiente de desktop" (Brazilian)'],
    [/\bguardar\b|mantém-se/u, '"salvar" / "é mantido" (Brazilian)'],
  ],
  ru: [
    [/(?<!\p{L})(?:сыгр|проигр)\p{L}*/iu, 'воспроизвести ("Воспроизвести", "воспроизведено")'],
    [
      /(?<=^|[.!?]\s+)«\{name\}»\s+(?:не\s+)?\p{L}+(?:н|на|но|ны)(?!\p{L})/u,
      'a noun for {name} to agree with ("Карточка «{name}» воспроизведена")',
    ],
  ],
  tr: [
    [/kitaplı[kğ]\p{L}*/iu, 'kütüphane'],
    [
      /tıklama\p{L}*[^.;]*?(?<!\p{L})çalmaya(?!\p{L})/iu,
      'çalışmak for clicks that still work ("karta tıklamalar çalışmaya devam eder")',
    ],
    // "bahşiş çalındı" reads as a stolen tip, and so does "çal" on a tip's own row, where the
    // tip is what the sentence is about without naming it
    [
      /bahşiş[^.]*?(?<!\p{L})çal(?!ış)\p{L}*|(?<!\p{L})çal(?!ış)\p{L}*[^.]*?bahşiş/iu,
      'oynatmak for tips ("bahşiş oynatıldı")',
      /^(?!tips\.|live\.)/,
    ],
    [/(?<!\p{L})çal(?!ış)\p{L}*/iu, 'oynatmak for tips ("Yeniden oynat")', /^(?:tips|live)\./],
  ],
  uk: [
    [/(?<!\p{L})зігра\p{L}*/iu, 'відтворити ("Відтворити", "відтворено")'],
    // the Russian spelling of the word
    [/(?<!\p{L})стрим\p{L}*/iu, 'стрім ("програма для стріму")'],
  ],
  vi: [[/ứng dụng phát trực tiếp/iu, '"ứng dụng stream" for the streaming app']],
  zh: [[/放回/u, '恢复 for bringing memes back ("不恢复")']],
};

// The stream panels (history, figures, recap) name a stream by the table's word for it, not by
// its word for going live or a second word beside it.
const STREAM_PANELS = /^stream\.(?:history|figures|empty$|loading$|recap$)/;
for (const [code, pattern, preferred] of [
  ['ru', /эфир\p{L}*/iu, '"стрим" on the stream panels ("Итоги стрима")'],
  ['uk', /ефір\p{L}*/iu, '"стрім" on the stream panels ("Підсумки стріму")'],
  ['th', /ไลฟ์/u, '"สตรีม" on the stream panels ("สรุปสตรีม")'],
  ['vi', /buổi live/iu, '"buổi stream" on the stream panels'],
  ['fi', /lähety\p{L}*/iu, '"striimi" on the stream panels ("Striimin yhteenveto")'],
  ['nb', /(?<!\p{L})stream\p{L}*/iu, '"strøm" on the stream panels ("Laster inn strømmer …")'],
]) {
  (TERMS[code] ??= []).push([pattern, preferred, STREAM_PANELS]);
}
TERMS.nb.push([/overlayet|(?<!\p{L})et overlay/iu, '"overlayen" / "en overlay"']);

// The buttons of one place on a screen, read one after the other.
const SIDE_BY_SIDE = [
  // the damaged-library banner: its own Close beside the offers it holds
  [
    'common.close',
    'shell.movedAside.bringBack',
    'shell.movedAside.decline',
    'shell.movedAside.openFolder',
    'shell.movedAside.addOrphans',
    'shell.movedAside.dismissOrphans',
  ],
  // the card editor: its Close beside the key colour's choices
  ['common.close', 'editor.chroma.off', 'editor.chroma.auto', 'editor.chroma.custom'],
];

// Per language, the forms of the register its table does not use: [pattern, what is wrong].
const word = (forms) => new RegExp(`(?<!\\p{L})(?:${forms})(?!\\p{L})`, 'iu');
const REGISTER = {
  fr: [word('tu|toi|ton|ta|tes'), 'tu in a vous table'],
  ru: [word('ты|тебя|тебе|тобой|тво[йяеёи]\\p{L}*'), 'ты in a вы table'],
  uk: [word('ти|тебе|тобі|тобою|твій|тво[яєї]\\p{L}*|твого|твоєму'), 'ти in a ви table'],
  pt: [word('tu|tua|tuas|teu|teus|estás|podes|tens|queres|quiseres'), 'European Portuguese in a Brazilian table'],
  es: [
    word('vosotr[oa]s|vuestr\\p{L}*|\\p{L}+[áé]is|añad\\p{L}*|ordenador\\p{L}*'),
    'Spain-only Spanish in a Latin American table',
  ],
  ko: [/(?:이에요|예요|해요|어요|아요)(?:[.!?]|$)/u, '해요체 in a 합니다체 table'],
  cs: [
    word('otevřete|vyberte|zkuste|klikněte|zadejte|přidejte|\\p{L}+ujte|máte|jste|vaše|váš|vašeho|vaši|vám|vás'),
    'vy in a ty table',
  ],
  tr: [
    // the imperatives, and the possessive ("masaüstünüz")
    word(
      'seçin|açın|deneyin|ekleyin|tıklayın|girin|kaldırın|bağlayın|bekleyin|kopyalayın|yapıştırın|\\p{L}+(?:ünüz|unuz|ınız|iniz)',
    ),
    'siz in a sen table',
  ],
  id: [word('Anda'), 'Anda in a kamu table'],
};
// Languages whose rules put 0 in "one" and whose speakers say it so ("0 carte"): no "=0" needed.
const ZERO_AS_ONE = { fr: 'zero counts as one' };

// Said to viewers in chat, where streams speak informally, or the streamer's own answers.
const INFORMAL_KEYS = new Set([
  'tips.share.chat',
  'feedback.good',
  'feedback.bad',
  'feedback.notNow',
  'onb.seeYes',
  'onb.seeNo',
]);

/** @param {string} dir @returns {string[]} the front end's scripts under `dir` */
const sourceFiles = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sourceFiles(join(dir, e.name)) : /\.jsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );

// The problems of the tables in `tablesDir`, one line each, and a summary. `shipped`: the
// product's own tables, which must also hold the Windows variants the screens ask for.
// `confirms` and `generic`: the questions before an action and the answers that say only yes.
export function checkTranslations(tablesDir, { shipped = true, confirms = Confirms, generic = GenericAnswers } = {}) {
  const errors = [];
  const fail = (file, message) => errors.push(`${file}: ${message}`);

  // Plural blocks of a text against the forms the language needs. A language with one form may
  // write the sentence without a block.
  function checkPlurals(file, code, key, text, englishText) {
    const needed = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    const blocks = parsePlurals(text).filter((p) => typeof p !== 'string');
    const englishBlocks =
      englishText === undefined ? [] : parsePlurals(englishText).filter((p) => typeof p !== 'string');
    if (text.includes('plural,') && !blocks.length) fail(file, `${key}: a plural block that does not parse`);
    for (const block of blocks) {
      const forms = Object.keys(block.forms).filter((f) => !f.startsWith('='));
      for (const form of needed)
        if (!forms.includes(form)) fail(file, `${key}: lacks the plural form "${form}" of {${block.name}}`);
      for (const form of forms)
        if (!needed.includes(form)) fail(file, `${key}: "${form}" is not a plural form of ${code}`);
    }
    if (needed.length > 1) {
      for (const eb of englishBlocks) {
        if (!blocks.some((b) => b.name === eb.name)) fail(file, `${key}: {${eb.name}} needs a plural block`);
      }
    }
  }

  function readTable(file) {
    let table;
    try {
      table = JSON.parse(readFileSync(join(tablesDir, file), 'utf8'));
    } catch (e) {
      fail(file, `cannot read: ${e.message}`);
      return null;
    }
    if (!table || typeof table !== 'object' || Array.isArray(table)) {
      fail(file, 'is not a flat object of texts');
      return null;
    }
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') fail(file, `${key}: the text is not a string`);
    }
    return table;
  }

  function checkTexts(file, code, table) {
    const texts = Object.values(table).filter((text) => typeof text === 'string');
    const typography = [...(TYPOGRAPHY[code] || [])];
    if (code !== 'en' && texts.some((text) => text.includes('’'))) typography.push(CURLY_APOSTROPHE);
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') continue;
      checkPlurals(file, code, key, text, english?.[key]);
      for (const [pattern, what] of typography)
        if (pattern.test(text)) fail(file, `${key}: ${what}: ${JSON.stringify(text)}`);
      for (const [pattern, preferred, keys] of TERMS[code] || []) {
        if (keys && !keys.test(key)) continue;
        const found = text.match(pattern);
        if (found)
          fail(file, `${key}: "${found[0].trim()}", where the table says ${preferred}: ${JSON.stringify(text)}`);
      }
      const register = REGISTER[code];
      if (register && !INFORMAL_KEYS.has(key) && register[0].test(text)) {
        fail(file, `${key}: ${register[1]} ("${text.match(register[0])[0]}"): ${JSON.stringify(text)}`);
      }
    }
  }

  // Each thing under the table's own word; no donation word for a tip.
  function checkGlossary(file, code, table) {
    const glossary = GLOSSARY[code];
    if (!glossary) return;
    for (const [key, en] of Object.entries(english)) {
      const text = table[key];
      if (typeof text !== 'string' || typeof en !== 'string') continue;
      const named = conceptText(en);
      for (const [concept, source] of Object.entries(glossary)) {
        if (CONCEPTS[concept].test(named) && !glossaryPattern(source).test(text)) {
          fail(file, `${key}: says ${concept} without "${source}": ${JSON.stringify(text)}`);
        }
      }
      if (!DONATION_CONTEXT.test(en) && glossaryPattern(glossary.donation).test(text)) {
        fail(file, `${key}: a donation word where English says no donation: ${JSON.stringify(text)}`);
      }
    }
  }

  // A key with a "…One" twin is shown for a count only from 2 on; where 21, 31, … take the "one"
  // form (ru, uk), that form speaks of many, so it must not say what the twin says of one card.
  function checkOneForms(file, code, table) {
    if (new Intl.PluralRules(code).select(21) !== 'one') return;
    const sentences = (text) =>
      text
        .split(/(?<=[.!?])\s+/)
        .map((x) => x.trim())
        .filter(Boolean);
    for (const [key, text] of Object.entries(table)) {
      const single = table[`${key}One`];
      if (typeof text !== 'string' || typeof single !== 'string') continue;
      const ofOne = sentences(single);
      for (const block of parsePlurals(text)) {
        if (typeof block === 'string' || block.forms.one === undefined) continue;
        const ofMany = sentences(block.forms.many ?? block.forms.other ?? '');
        for (const sentence of sentences(block.forms.one)) {
          if (ofOne.includes(sentence) && !ofMany.includes(sentence)) {
            fail(file, `${key}: its "one" form also shows for 21, 31, …, but says of one, as ${key}One: "${sentence}"`);
          }
        }
      }
    }
  }

  // Where the language's rules put 0 with 1 but its speakers count nothing in the plural, every
  // plural block says 0 in an exact branch of its own ("=0 {0 gorjetas}", not "0 gorjeta").
  function checkZeroForms(file, code, table) {
    if (new Intl.PluralRules(code).select(0) !== 'one' || code in ZERO_AS_ONE) return;
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') continue;
      for (const block of parsePlurals(text)) {
        if (typeof block !== 'string' && block.forms['=0'] === undefined)
          fail(
            file,
            `${key}: {${block.name}} = 0 takes the "one" form; it needs an "=0" branch: ${JSON.stringify(text)}`,
          );
      }
    }
  }

  // A sentence naming the app has a generic-app twin, which never names "Other" as the app.
  function checkAppSentences(file, table) {
    const other = table['onb.app.other'];
    const otherWord = other ? word(other.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) : null;
    for (const [key, en] of Object.entries(english)) {
      if (typeof en !== 'string' || !en.includes('{app}') || key.endsWith('.anyApp')) continue;
      const generic = table[`${key}.anyApp`];
      if (file === 'en.json' && generic === undefined) fail(file, `${key} names {app} but has no ${key}.anyApp`);
      if (typeof generic === 'string' && otherWord?.test(generic)) {
        fail(file, `${key}.anyApp: names "${other}" as the app: ${JSON.stringify(generic)}`);
      }
    }
  }

  // Buttons that stand side by side: each needs a word of its own, or a listener hears one name
  // for two actions.
  function checkSideBySide(file, table) {
    for (const group of SIDE_BY_SIDE) {
      const seen = new Map();
      for (const key of group) {
        const text = table[key];
        if (typeof text !== 'string') continue;
        const same = seen.get(text.trim().toLowerCase());
        if (same) fail(file, `${key} says ${JSON.stringify(text)}, as ${same} beside it does`);
        else seen.set(text.trim().toLowerCase(), key);
      }
    }
  }

  // The answer of a question before an action (Confirms) takes that action: it never reads as the
  // button of another action, and an answer naming an action answers that question alone.
  function checkConfirmAnswers(file, table) {
    const questions = Object.entries(confirms);
    for (const [name, { action, yes }] of questions) {
      const text = table[yes];
      if (typeof text !== 'string') continue;
      for (const [other, asked] of questions) {
        const said = table[asked.action];
        if (other === name || asked.action === action || typeof said !== 'string') continue;
        if (said.trim().toLowerCase() === text.trim().toLowerCase())
          fail(
            file,
            `${yes}, the answer of ${name}, reads ${JSON.stringify(text)} as ${asked.action} of ${other} does`,
          );
      }
    }
  }
  function checkConfirmKeys() {
    const answered = new Map();
    for (const [name, { action, ask, yes }] of Object.entries(confirms)) {
      if (shipped)
        for (const key of [action, ask, yes]) if (!(key in english)) fail('en.json', `${name}: lacks ${key}`);
      if (yes === action || generic.includes(yes)) continue;
      if (answered.has(yes))
        fail('en.json', `${yes} answers both ${answered.get(yes)} and ${name}: each answer takes its own action`);
      else answered.set(yes, name);
    }
    if (!shipped) return;
    // A screen that names an answer itself, not through Confirms, may show it under another question.
    const own = new Map([...answered].map(([key, name]) => [`'${key}'`, name]));
    for (const path of sourceFiles(resolve(here, '../src'))) {
      if (path.endsWith('/i18n/confirms.js')) continue;
      const text = readFileSync(path, 'utf8');
      for (const [quoted, name] of own)
        if (text.includes(quoted))
          fail(
            'en.json',
            `${path.slice(resolve(here, '..').length + 1)} names ${quoted}, the answer of ${name}: take Confirms.${name}.yes`,
          );
    }
  }

  const languages = JSON.parse(readFileSync(join(i18n, 'languages.json'), 'utf8')).map((l) => l.code);
  const english = readTable('en.json');
  if (!english) return { errors, summary: '' };
  checkTexts('en.json', 'en', english);
  checkAppSentences('en.json', english);
  checkSideBySide('en.json', english);
  checkConfirmKeys();
  checkConfirmAnswers('en.json', english);
  const keys = Object.keys(english);
  if (shipped) {
    const lists = appLists();
    for (const [list, prefix] of Object.entries(LIST_KEYS)) {
      if (!lists[list]) fail('en.json', `wire-records.js has no list ${list}`);
      for (const word of lists[list] ?? [])
        if (!(prefix + word in english))
          fail('en.json', `lacks ${prefix}${word}, the text of the ${list} word "${word}"`);
    }
  }

  // ("online.cat.win" is the category "win", not a variant.)
  // (the Windows variants are those the screens ask for: checked in the shipped tables only)
  for (const key of shipped ? WINDOWS_KEYS : []) {
    if (!(key in english)) fail('en.json', `lacks the Windows variant ${key}`);
    else if (!(key.slice(0, -4) in english)) fail('en.json', `${key} has no key without ".win"`);
  }

  const files = readdirSync(tablesDir)
    .filter((f) => f.endsWith('.json') && f !== 'en.json')
    .sort();
  for (const file of files) {
    const code = file.slice(0, -5);
    if (!languages.includes(code)) fail(file, `"${code}" is not in the language list`);
    const table = readTable(file);
    if (!table) continue;
    checkTexts(file, code, table);
    checkGlossary(file, code, table);
    checkOneForms(file, code, table);
    checkZeroForms(file, code, table);
    checkAppSentences(file, table);
    checkSideBySide(file, table);
    checkConfirmAnswers(file, table);
    for (const key of keys) {
      if (!(key in table)) {
        fail(file, `missing ${key}`);
        continue;
      }
      const text = table[key];
      if (typeof text !== 'string') continue;
      const en = english[key];
      if (placeholders(text) !== placeholders(en)) {
        fail(file, `${key}: placeholders {${placeholders(text)}} differ from English {${placeholders(en)}}`);
      }
      if (en !== '' && text.trim() === '') fail(file, `${key}: empty text`);
      for (const term of FIXED_TERMS) {
        if (en.includes(term) && !text.includes(term)) fail(file, `${key}: "${term}" is missing`);
      }
    }
    for (const key of Object.keys(table)) {
      if (!(key in english)) fail(file, `extra key ${key}`);
    }
  }

  const absent = languages.filter((c) => c !== 'en' && !files.includes(`${c}.json`));
  let summary = `${files.length + 1} tables, ${keys.length} keys each: OK`;
  if (absent.length) summary += `\nlanguages without a table (English is shown): ${absent.join(', ')}`;
  return { errors, summary };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ? resolve(process.argv[2]) : join(i18n, 'tables');
  const { errors, summary } = checkTranslations(dir, { shipped: !process.argv[2] });
  if (errors.length) {
    console.error(errors.join('\n'));
    console.error(`${errors.length} problem(s) in the translation tables`);
    process.exit(1);
  }
  console.log(summary);
}
