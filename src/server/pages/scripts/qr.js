// Served as /qr.js: registers the QR encoder as the global `QuibbetQr` for the overlay page.
import { QuibbetQr } from './qr/encode.js';

globalThis.QuibbetQr = QuibbetQr;
