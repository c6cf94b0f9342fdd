// Build-time settings of the front end.
export const SITE_BASE = import.meta.env?.VITE_SITE_ORIGIN || 'https://trune.example';
