// Popular memes: a catalogue of recipes, each a CC0 sound plus a GIF or a built-in effect.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useActions, useLibrary } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api } from '../app/bridge.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { Modal } from '../design/Modal.jsx';
import { Field } from '../design/FormControls.jsx';
import { BusyText, KeptPlace } from '../design/KeptWords.jsx';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { RecipeCatalogue } from './recipes.js';
import { RecipeCategories, addedRecipes, formatClipLength, recipeCard } from './import-rules.js';
import { LicenseChip, usePreviewPlayer } from './preview.jsx';

/**
 * @typedef {import('../app/records.js').OnlineResult} OnlineResult
 * @typedef {import('./recipes.js').Recipe} Recipe
 * @typedef {import('./AddView.jsx').RunLimited} RunLimited
 * @typedef {{ sounds: OnlineResult[], gifs: OnlineResult[] }} RecipeChoices
 * @typedef {(recipe: Recipe, sound: OnlineResult, gif: OnlineResult | null, caption: string) => Promise<boolean>} AddRecipeCard
 */

const SORTED = [...RecipeCatalogue].sort((a, b) => b.popularity - a.popularity);

/** @param {Recipe} recipe @param {boolean} hasGiphy @returns {Promise<RecipeChoices>} */
export async function fetchRecipeChoices(recipe, hasGiphy) {
  const sounds = await api.searchOnline('freesound', recipe.soundQuery, 1, false);
  const gifs = hasGiphy ? await api.searchOnline('giphy', recipe.gifQuery, 1, false) : null;
  return { sounds: (sounds?.results || []).slice(0, 6), gifs: (gifs?.results || []).slice(0, 12) };
}

// Yields whether the recipe's card was made; a sound imported before a failed save stays.
/** @returns {AddRecipeCard} */
function useAddRecipeCard() {
  const t = useTranslate();
  const { guard, addItems, saveItem, notify } = useActions();
  return useCallback(
    /** @type {AddRecipeCard} */
    async (recipe, sound, gif, caption) => {
      const made = await guard(async () => {
        const card = await api.importOnline(sound);
        addItems([card]);
        return card;
      });
      if (!made) return false;
      // saveItem shows its own failure toast.
      const saved = await saveItem(recipeCard(made, recipe, sound, gif, caption));
      if (!saved) return false;
      addItems([saved]);
      notify(t('online.addedToast', { name: saved.name }), 'ok');
      return true;
    },
    [t, guard, addItems, saveItem, notify],
  );
}

/** @param {{ hasGiphy: boolean, run: RunLimited }} props */
export function PopularRecipes({ hasGiphy, run }) {
  const t = useTranslate();
  const items = useLibrary();
  const { notify } = useActions();
  const [category, setCategory] = useState('all');
  const [quick, setQuick] = useState(() => /** @type {Set<string>} */ (new Set()));
  const [open, setOpen] = useState(/** @type {Recipe | null} */ (null));
  const added = useMemo(() => addedRecipes(items), [items]);
  const addRecipeCard = useAddRecipeCard();
  const shown = category === 'all' ? SORTED : SORTED.filter((r) => r.category === category);

  /** @param {string} id @param {boolean} on */
  const mark = (id, on) =>
    setQuick((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  /** @param {Recipe} recipe */
  const quickAdd = async (recipe) => {
    mark(recipe.id, true);
    const choices = await run(() => fetchRecipeChoices(recipe, hasGiphy));
    if (choices) {
      if (choices.sounds.length)
        await addRecipeCard(recipe, choices.sounds[0], choices.gifs[0] ?? null, recipe.caption ?? '');
      else notify(t('online.comboNoSounds', { q: recipe.soundQuery }), 'error');
    }
    mark(recipe.id, false);
  };

  return (
    <div>
      <p className="muted">{t('online.popularHint')}</p>
      <div className="row online-cats">
        {['all', ...RecipeCategories].map((c) => (
          <button key={c} type="button" className="chip" aria-pressed={category === c} onClick={() => setCategory(c)}>
            {t(`online.cat.${c}`)}
          </button>
        ))}
      </div>
      <ul className="online-recipes">
        {shown.map((r) => (
          <li key={r.id} className="online-recipe">
            <button type="button" className="online-recipe-open" onClick={() => setOpen(r)}>
              <span className="online-recipe-emoji">{r.emoji}</span>
              <strong>{r.name}</strong>
              {r.caption && <span className="muted">“{r.caption}”</span>}
              <span className="chip">{t(`online.cat.${r.category}`)}</span>
            </button>
            {added.has(r.id) ? (
              <Button variant="mint" size="sm" disabled>
                {t('online.added')}
              </Button>
            ) : (
              <Button variant="yellow" size="sm" disabled={quick.has(r.id)} onClick={() => quickAdd(r)}>
                <BusyText busy={quick.has(r.id)} idle={`+ ${t('online.quickAdd')}`} />
              </Button>
            )}
          </li>
        ))}
      </ul>
      {open && (
        <ComboPicker
          key={open.id}
          recipe={open}
          hasGiphy={hasGiphy}
          run={run}
          addedOnOpen={added.has(open.id)}
          addRecipeCard={addRecipeCard}
          onClose={() => setOpen(null)}
        />
      )}
    </div>
  );
}

/** @param {{ gif: OnlineResult, picked: boolean, onPick: () => void }} props */
function GifChoice({ gif, picked, onPick }) {
  const { active, bind } = useHoverFocus();
  return (
    <button
      type="button"
      role="radio"
      aria-checked={picked}
      className={picked ? 'is-picked' : ''}
      onClick={onPick}
      {...bind}
    >
      <MediaThumb src={gif.previewUrl || gif.downloadUrl} kind="image" active={active} alt={gif.title} />
    </button>
  );
}

/**
 * @param {object} props
 * @param {Recipe} props.recipe
 * @param {boolean} props.hasGiphy
 * @param {RunLimited} props.run
 * @param {boolean} props.addedOnOpen
 * @param {AddRecipeCard} props.addRecipeCard
 * @param {() => void} props.onClose
 */
function ComboPicker({ recipe, hasGiphy, run, addedOnOpen, addRecipeCard, onClose }) {
  const t = useTranslate();
  const { notify } = useActions();
  const [choices, setChoices] = useState(/** @type {RecipeChoices | null} */ (null));
  const [sound, setSound] = useState(/** @type {OnlineResult | null} */ (null));
  const [gif, setGif] = useState(/** @type {OnlineResult | null} */ (null));
  const [caption, setCaption] = useState(recipe.caption ?? '');
  const [adding, setAdding] = useState(false);
  const [done, setDone] = useState(addedOnOpen);
  const onPreviewError = useCallback(
    (/** @type {string} */ msg) => notify(t('common.error', { msg }), 'error'),
    [notify, t],
  );
  const player = usePreviewPlayer(onPreviewError);

  useEffect(() => {
    let live = true;
    run(() => fetchRecipeChoices(recipe, hasGiphy)).then((answer) => {
      if (!live) return;
      const c = answer || { sounds: [], gifs: [] };
      setChoices(c);
      setSound(c.sounds[0] ?? null);
      setGif(c.gifs[0] ?? null);
    });
    return () => {
      live = false;
    };
  }, [recipe, hasGiphy, run]);

  const add = async () => {
    // The button is off until a sound is picked.
    if (!sound) return;
    player.stop();
    setAdding(true);
    const ok = await addRecipeCard(recipe, sound, gif, caption);
    setAdding(false);
    if (ok) setDone(true);
  };

  const gifsShown = hasGiphy && choices && choices.gifs.length > 0;
  const footer = (
    <>
      {gifsShown && <span className="chip online-giphy">{t('online.poweredByGiphy')}</span>}
      <Button variant="ghost" onClick={onClose}>
        {t('common.close')}
      </Button>
      <Button variant={done ? 'mint' : 'yellow'} disabled={!sound || adding || done} onClick={add}>
        <KeptPlace
          others={[t('online.add'), t('common.loading'), t('online.added')]}
          shown={done ? t('online.added') : adding ? t('common.loading') : t('online.add')}
        />
      </Button>
    </>
  );

  return (
    <Modal wide title={`${recipe.emoji} ${recipe.name}`} onClose={onClose} footer={footer}>
      <p className="muted">{t('online.comboPick')}</p>
      {!choices ? (
        <p className="muted">{t('online.comboLoading')}</p>
      ) : (
        <>
          <h3>{t('online.comboSounds')}</h3>
          {!choices.sounds.length ? (
            <p className="muted">{t('online.comboNoSounds', { q: recipe.soundQuery })}</p>
          ) : (
            <ul className="combo-sounds" role="radiogroup" aria-label={t('online.comboSounds')}>
              {choices.sounds.map((s) => {
                const playing = player.playingId === s.id;
                const length = formatClipLength(s.durationMs, t);
                return (
                  <li key={s.id} className={`row combo-sound${sound?.id === s.id ? ' is-picked' : ''}`}>
                    <Button
                      variant={playing ? 'pink' : 'sky'}
                      square
                      round
                      aria-label={t(playing ? 'online.previewStop' : 'online.previewPlay')}
                      disabled={!s.previewUrl}
                      onClick={() => player.toggle(s)}
                    >
                      <Icon name={playing ? 'pause' : 'play'} size="1.1rem" />
                    </Button>
                    <button type="button" role="radio" aria-checked={sound?.id === s.id} onClick={() => setSound(s)}>
                      <strong>{s.title}</strong> <span className="muted">{t('online.by', { author: s.author })}</span>{' '}
                      <LicenseChip licence={s.license} /> {length && <span className="muted">{length}</span>}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <h3>{t('online.comboGifs')}</h3>
          {!hasGiphy ? (
            <p className="muted">{t('online.comboNoGiphy')}</p>
          ) : !choices.gifs.length ? (
            <p className="muted">{t('online.comboNoGifs')}</p>
          ) : (
            <div className="combo-gifs" role="radiogroup" aria-label={t('online.comboGifs')}>
              <button
                type="button"
                role="radio"
                aria-checked={gif === null}
                className={gif === null ? 'is-picked' : ''}
                onClick={() => setGif(null)}
              >
                {t('online.comboNoGif')}
              </button>
              {choices.gifs.map((g) => (
                <GifChoice key={g.id} gif={g} picked={gif?.id === g.id} onPick={() => setGif(g)} />
              ))}
            </div>
          )}
          <Field label={t('online.caption')} hint={t('online.captionHint')}>
            <input
              className="input"
              type="text"
              maxLength={80}
              value={caption}
              onChange={(e) => setCaption(e.target.value)}
            />
          </Field>
        </>
      )}
    </Modal>
  );
}
