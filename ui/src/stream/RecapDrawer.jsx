// A stream's recap: its figures, top entries and a CSV of it, inline after the stream or in a drawer
// from the history.
import { useActions, useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { streams, saveTextFile } from '../app/bridge.js';
import { clock } from '../shared/clock.js';
import { Modal } from '../design/Modal.jsx';
import { Button } from '../design/Button.jsx';
import { formatMoney } from '../shared/money.js';
import { durationText } from './stream-rules.js';

/** @typedef {import('./stream-records.js').StreamRecord} StreamRecord */

/** @param {{ label: string, value: string }} props */
export function Figure({ label, value }) {
  return (
    <div className="stream-figure">
      <span className="label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

/** @param {{ stream: StreamRecord }} props */
export function RecapBlock({ stream }) {
  const t = useTranslate();
  const settings = useSettings();
  const { guard, notify } = useActions();
  const locale = settings?.language;
  /** @type {Partial<NonNullable<StreamRecord['totals']>>} */
  const totals = stream.totals || {};
  const exportCsv = () =>
    guard(async () => {
      const contents = await streams({ id: stream.id, before: null, title: null, csv: true });
      const name = `${stream.id}.csv`;
      // The desktop host's globals are not declared on the page's types: read them by name.
      if (Reflect.get(globalThis, '__quibbet') || Reflect.get(globalThis, '__TAURI_INTERNALS__')) {
        const path = await saveTextFile({ defaultName: name, contents });
        if (path) notify(t('stream.csvSaved', { path }), 'ok');
      } else {
        const url = URL.createObjectURL(new Blob([contents], { type: 'text/csv;charset=utf-8' }));
        const a = document.createElement('a');
        a.href = url;
        a.download = name;
        a.click();
        clock.setTimeout(() => URL.revokeObjectURL(url), 1000);
      }
    });
  return (
    <div>
      <div className="stream-figures">
        <Figure label={t('stream.duration')} value={durationText(stream.durationSec, locale)} />
        <Figure label={t('stream.gross')} value={formatMoney(totals.gross ?? 0, totals.currency, locale)} />
        <Figure label={t('stream.net')} value={formatMoney(totals.net ?? 0, totals.currency, locale)} />
        <Figure label={t('shell.tipsPill')} value={String(totals.count ?? 0)} />
      </div>
      {stream.top && stream.top.length > 0 && (
        <>
          <h3>{t('stream.top')}</h3>
          <div className="row">
            {stream.top.map((e) => (
              <span key={e.itemId ?? e.name} className="chip">{`${e.name} × ${e.count}`}</span>
            ))}
          </div>
        </>
      )}
      <div className="row">
        <span className="muted">{stream.endReason === 'lost' ? t('stream.lost') : t('stream.ended')}</span>
        <Button size="sm" onClick={exportCsv}>
          {t('stream.csv')}
        </Button>
      </div>
    </div>
  );
}

/** @param {{ stream: StreamRecord, onClose: () => void }} props */
export function RecapDrawer({ stream, onClose }) {
  const t = useTranslate();
  const settings = useSettings();
  return (
    <Modal
      title={stream.title || t('stream.recap')}
      label={t('stream.recap')}
      onClose={onClose}
      closeText={t('stream.close')}
      focusClose
    >
      <RecapBlock stream={stream} />
      <ul className="stream-tips">
        {(stream.tips || []).map((tip) => (
          <li key={tip.id}>
            <strong>{tip.name || t('tips.anonymous')}</strong> <span className="muted">{tip.itemName}</span>{' '}
            <span>{formatMoney(tip.amount, tip.currency, settings?.language)}</span>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
