// What the stream control shows of a stream and of the tip menu, and the menu answers it takes in.
import { SkippedEntries } from '../app/service-failures.js';

/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('../app/bridge.js').MenuAnswer} MenuAnswer */
/** @typedef {import('../shared/card-menu.js').MenuEntry} SaleEntry an entry of the tip menu */
/** @typedef {{ id: string, title: string, startedAt: number, durationSec: number, tips?: { count: number, net: number, currency: string } }} StreamSummary */
/** @typedef {{ streams: StreamSummary[], next: number | null }} StreamPage `next`: the cursor of the page after, as the back end reads it */
/**
 * One past or running stream with its totals.
 * @typedef {object} StreamRecord
 * @property {string} id
 * @property {string} title
 * @property {number} durationSec
 * @property {string} [endReason] "lost" when the connection was lost
 * @property {{ gross: number, net: number, count: number, currency: string }} [totals] minor units
 * @property {{ itemId: string | null, name: string, count: number }[]} [top]
 * @property {{ id: string, name: string, itemName: string, amount: number, currency: string }[]} [tips]
 */
/** @typedef {(action: () => Promise<unknown>) => Promise<unknown>} Exclusive runs one action at a time; a failure is toasted */

/** @param {StreamerRecord | null} streamer @returns {SaleEntry[]} */
export const saleEntries = (streamer) => streamer?.menu?.items || [];

/** @param {StreamerRecord | null} streamer @param {MenuAnswer} answer @returns {StreamerRecord} */
export const mergeMenu = (streamer, answer) =>
  // Before any record was read the answer's menu is all there is of one.
  /** @type {StreamerRecord} */ ({ ...streamer, menu: { ...(streamer?.menu || {}), ...answer } });

// A menu change the service left some entries out of failed for those: their ids are its detail.
/** @param {MenuAnswer} answer @returns {MenuAnswer} */
export function menuApplied(answer) {
  if (answer?.skipped?.length) throw new SkippedEntries(answer.skipped);
  return answer;
}
