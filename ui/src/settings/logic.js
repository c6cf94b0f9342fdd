// The settings window's rules that do not need a screen: tabs, word lists, device choices and
// the texts of update checks and route tests.

export const SettingsTabs = ['general', 'sound', 'playback', 'voice', 'advanced'];

export const isSettingsTab = (id) => SettingsTabs.includes(id);

// The tab named by the page's query, General for anything else.
export function tabFromQuery(search) {
  const tab = new URLSearchParams(search || '').get('tab');
  return isSettingsTab(tab) ? tab : 'general';
}

// Splits at commas and line breaks, trims, drops empty pieces and keeps the first of repeats.
export function parseBlockedWords(text) {
  const out = [];
  for (const piece of String(text ?? '').split(/[,\r\n]/)) {
    const w = piece.trim();
    if (w && !out.includes(w)) out.push(w);
  }
  return out;
}

// Stream choices: virtual outputs first, list order kept within both groups.
export function streamDeviceChoices(outputs = []) {
  return [...outputs.filter((d) => d.isVirtual), ...outputs.filter((d) => !d.isVirtual)];
}

export const voiceDeviceChoices = (outputs = []) => outputs.filter((d) => d.isVirtual);

// The text of a failed route test.
export function testFailureText(failure, t) {
  const text = typeof failure === 'string' ? failure : String(failure?.message ?? failure);
  if (text.includes('audio_blocked')) return t('settings.audio.blocked');
  if (text.includes('no_overlay_answer')) return t('settings.audio.noAnswer');
  if (text.includes('no_audio')) return t('settings.audio.noAudio');
  return text;
}

// What a "Check now" gives: {latest}, {available, version} or {error, text}.
export async function runUpdateCheck(check, t) {
  try {
    const update = await check();
    return update ? { available: true, version: update.version } : { latest: true };
  } catch (failure) {
    const text = typeof failure === 'string' ? failure : String(failure?.message ?? failure);
    if (text.includes('UPDATES_DISABLED')) return { error: true, text: t('settings.update.disabled') };
    return { error: true, text };
  }
}

// The tags of the random hotkey picker: every card's tags, sorted, plus the entry's own.
export function randomTagChoices(items, own) {
  const tags = new Set();
  for (const card of items || []) for (const tag of card.tags || []) if (tag) tags.add(tag);
  if (own) tags.add(own);
  return [...tags].sort((a, b) => a.localeCompare(b));
}
