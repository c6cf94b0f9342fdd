// The Popular catalogue: stream memes, each paired with a sound query and a GIF query.
/**
 * @typedef {object} Recipe
 * @property {string} id
 * @property {string} name
 * @property {string} emoji
 * @property {string} category one of `RecipeCategories`
 * @property {string} soundQuery
 * @property {string} gifQuery
 * @property {string | null} caption
 * @property {string | null} preset the overlay effect shown when no GIF is picked
 * @property {string | null} presetParam
 * @property {number} popularity
 */
/** @type {Recipe[]} */
export const RecipeCatalogue = [
  {id: "emotional-damage", name: "Emotional Damage", emoji: "💔", category: "fail", soundQuery: "punch", gifQuery: "emotional damage", caption: "EMOTIONAL DAMAGE", preset: "bigText", presetParam: null, popularity: 100},
  {id: "bruh", name: "Bruh", emoji: "😐", category: "reaction", soundQuery: "bruh", gifQuery: "bruh", caption: "bruh", preset: "bigText", presetParam: null, popularity: 98},
  {id: "vine-boom", name: "Vine Boom", emoji: "💥", category: "reaction", soundQuery: "cinematic boom", gifQuery: "dramatic zoom", caption: null, preset: "screenShake", presetParam: null, popularity: 97},
  {id: "airhorn", name: "MLG Airhorn", emoji: "📯", category: "hype", soundQuery: "airhorn", gifQuery: "mlg", caption: null, preset: "flash", presetParam: null, popularity: 95},
  {id: "fbi-open-up", name: "FBI Open Up", emoji: "🚔", category: "suspense", soundQuery: "door kick", gifQuery: "fbi open up", caption: "FBI OPEN UP!", preset: "screenShake", presetParam: null, popularity: 94},
  {id: "fart", name: "Fart", emoji: "💨", category: "classic", soundQuery: "fart", gifQuery: "fart", caption: null, preset: "emojiRain", presetParam: "💨", popularity: 92},
  {id: "anime-wow", name: "Anime Wow", emoji: "✨", category: "reaction", soundQuery: "wow", gifQuery: "anime wow", caption: "WOW", preset: "emojiRain", presetParam: "✨", popularity: 90},
  {id: "sad-violin", name: "Sad Violin", emoji: "🎻", category: "fail", soundQuery: "sad violin", gifQuery: "sad crying", caption: "so sad", preset: "emojiRain", presetParam: "😢", popularity: 89},
  {id: "mission-failed", name: "Mission Failed", emoji: "🎖️", category: "fail", soundQuery: "fail jingle", gifQuery: "mission failed", caption: "MISSION FAILED", preset: "bigText", presetParam: null, popularity: 88},
  {id: "error", name: "Error", emoji: "❌", category: "fail", soundQuery: "error", gifQuery: "windows error", caption: "ERROR", preset: "flash", presetParam: null, popularity: 87},
  {id: "oof", name: "Oof", emoji: "🧱", category: "fail", soundQuery: "oof", gifQuery: "oof", caption: "oof", preset: null, presetParam: null, popularity: 86},
  {id: "ba-dum-tss", name: "Ba Dum Tss", emoji: "🥁", category: "reaction", soundQuery: "rimshot", gifQuery: "ba dum tss", caption: null, preset: "emojiRain", presetParam: "🥁", popularity: 85},
  {id: "fahh", name: "FAHHH", emoji: "🤦", category: "fail", soundQuery: "aww", gifQuery: "facepalm", caption: "FAHHH", preset: "bigText", presetParam: null, popularity: 84},
  {id: "metal-pipe", name: "Metal Pipe", emoji: "🔩", category: "fail", soundQuery: "metal pipe", gifQuery: "metal pipe falling", caption: null, preset: "screenShake", presetParam: null, popularity: 83},
  {id: "braam", name: "Inception BRAAM", emoji: "🎬", category: "suspense", soundQuery: "braam", gifQuery: "inception", caption: null, preset: "screenShake", presetParam: null, popularity: 82},
  {id: "rizz", name: "Rizz", emoji: "😏", category: "reaction", soundQuery: "wolf whistle", gifQuery: "rizz", caption: "W RIZZ", preset: "hearts", presetParam: null, popularity: 80},
  {id: "hitmarker", name: "Hitmarker", emoji: "🎯", category: "hype", soundQuery: "hitmarker", gifQuery: "hitmarker", caption: null, preset: "flash", presetParam: null, popularity: 79},
  {id: "to-be-continued", name: "To Be Continued", emoji: "➡️", category: "suspense", soundQuery: "record scratch", gifQuery: "to be continued", caption: "To be continued…", preset: "bigText", presetParam: null, popularity: 78},
  {id: "oh-no", name: "Oh No", emoji: "😬", category: "fail", soundQuery: "oh no", gifQuery: "oh no", caption: "OH NO", preset: "bigText", presetParam: null, popularity: 77},
  {id: "sus", name: "Sus", emoji: "🔪", category: "suspense", soundQuery: "horror sting", gifQuery: "among us sus", caption: "SUS", preset: "flash", presetParam: null, popularity: 76},
  {id: "huh", name: "Huh?", emoji: "🐱", category: "reaction", soundQuery: "huh", gifQuery: "huh cat", caption: "huh?", preset: null, presetParam: null, popularity: 75},
  {id: "dun-dun-dun", name: "Dun Dun Dun", emoji: "😱", category: "suspense", soundQuery: "dramatic sting", gifQuery: "dramatic chipmunk", caption: null, preset: "screenShake", presetParam: null, popularity: 74},
  {id: "sad-trombone", name: "Sad Trombone", emoji: "🎺", category: "fail", soundQuery: "sad trombone", gifQuery: "epic fail", caption: "FAIL", preset: "emojiRain", presetParam: "📉", popularity: 73},
  {id: "oh-my-god", name: "Oh My God", emoji: "😲", category: "reaction", soundQuery: "oh my god", gifQuery: "oh my god", caption: "OMG", preset: "flash", presetParam: null, popularity: 72},
  {id: "bonk", name: "Bonk", emoji: "🔨", category: "reaction", soundQuery: "bonk", gifQuery: "bonk", caption: "BONK", preset: "screenShake", presetParam: null, popularity: 71},
  {id: "boo", name: "Boo", emoji: "👎", category: "fail", soundQuery: "crowd boo", gifQuery: "booing", caption: null, preset: "emojiRain", presetParam: "🍅", popularity: 70},
  {id: "boing", name: "Boing", emoji: "🤸", category: "classic", soundQuery: "boing", gifQuery: "boing", caption: null, preset: null, presetParam: null, popularity: 69},
  {id: "explosion", name: "Explosion", emoji: "💣", category: "hype", soundQuery: "explosion", gifQuery: "explosion", caption: null, preset: "screenShake", presetParam: null, popularity: 68},
  {id: "lets-go", name: "Let's Go", emoji: "🙌", category: "hype", soundQuery: "crowd cheer", gifQuery: "crowd cheering", caption: "LET'S GOOO", preset: "confetti", presetParam: null, popularity: 67},
  {id: "victory", name: "Victory", emoji: "🏆", category: "win", soundQuery: "tada", gifQuery: "victory dance", caption: "GG", preset: "confetti", presetParam: null, popularity: 66},
  {id: "nope", name: "Nope", emoji: "🙅", category: "reaction", soundQuery: "nope", gifQuery: "nope", caption: "NOPE", preset: "bigText", presetParam: null, popularity: 65},
  {id: "crickets", name: "Crickets", emoji: "🦗", category: "reaction", soundQuery: "crickets", gifQuery: "crickets", caption: "*crickets*", preset: null, presetParam: null, popularity: 64},
  {id: "level-up", name: "Level Up", emoji: "⬆️", category: "win", soundQuery: "level up", gifQuery: "level up", caption: "LEVEL UP", preset: "fireworks", presetParam: null, popularity: 63},
  {id: "cha-ching", name: "Cha-Ching", emoji: "💰", category: "win", soundQuery: "cash register", gifQuery: "money rain", caption: null, preset: "emojiRain", presetParam: "💸", popularity: 62},
  {id: "emergency-meeting", name: "Emergency Meeting", emoji: "🚨", category: "suspense", soundQuery: "emergency alarm", gifQuery: "emergency meeting", caption: "EMERGENCY MEETING", preset: "flash", presetParam: null, popularity: 61},
  {id: "censored", name: "Censored", emoji: "🤬", category: "classic", soundQuery: "censor beep", gifQuery: "censored", caption: "[CENSORED]", preset: "bigText", presetParam: null, popularity: 60},
  {id: "yeet", name: "Yeet", emoji: "🫳", category: "hype", soundQuery: "yeet", gifQuery: "yeet", caption: "YEET", preset: "screenShake", presetParam: null, popularity: 59},
  {id: "clown", name: "Clown Honk", emoji: "🤡", category: "fail", soundQuery: "clown horn", gifQuery: "clown", caption: null, preset: "emojiRain", presetParam: "🤡", popularity: 58},
  {id: "game-over", name: "Game Over", emoji: "👾", category: "fail", soundQuery: "game over", gifQuery: "game over", caption: "GAME OVER", preset: "bigText", presetParam: null, popularity: 57},
  {id: "cartoon-slip", name: "Cartoon Slip", emoji: "🍌", category: "fail", soundQuery: "slide whistle", gifQuery: "slip fall", caption: null, preset: "screenShake", presetParam: null, popularity: 56},
  {id: "goofy-run", name: "Goofy Run", emoji: "🏃", category: "classic", soundQuery: "cartoon run", gifQuery: "running away", caption: null, preset: null, presetParam: null, popularity: 55},
  {id: "gasp", name: "Gasp", emoji: "😮", category: "suspense", soundQuery: "crowd gasp", gifQuery: "shocked gasp", caption: "OMG", preset: "flash", presetParam: null, popularity: 54},
  {id: "taco-bell", name: "Taco Bell Bong", emoji: "🔔", category: "classic", soundQuery: "deep bell", gifQuery: "bell ring", caption: null, preset: "flash", presetParam: null, popularity: 53},
  {id: "drumroll", name: "Drumroll", emoji: "🥁", category: "suspense", soundQuery: "drum roll", gifQuery: "drumroll", caption: null, preset: null, presetParam: null, popularity: 52},
  {id: "applause", name: "Slow Clap", emoji: "👏", category: "win", soundQuery: "applause", gifQuery: "slow clap", caption: null, preset: "emojiRain", presetParam: "👏", popularity: 51},
  {id: "gong", name: "Gong", emoji: "🔔", category: "classic", soundQuery: "gong", gifQuery: "gong", caption: null, preset: "flash", presetParam: null, popularity: 50},
];
