// Closing the popup: the core hides the panel and announces the dismissal.
export function closePopup(): void {
  window.tervo.windows.closeSelf().catch((err: unknown) => {
    window.tervo.log.error("popup.close-self.failed", { err });
  });
}
