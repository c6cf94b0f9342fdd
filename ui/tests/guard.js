// The provider's guard as the screens see it: a failure becomes an error toast and yields nothing.
export const toastGuard = (notify, t) => async (op) => {
  try {
    return await op();
  } catch (e) {
    notify(t('common.error', { msg: String(e) }), 'error');
    return undefined;
  }
};
