/**
 * The overview's pictures: those of the attention cards (nodes, ring,
 * person, phone, eraser, shield) and the file icons of the recent imports.
 * Drawn in the colour of the text around them.
 */
import type { ReactNode } from "react";

function Picture({ children, size = 44 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 44 44" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const PictureNodes = () => (
  <Picture>
    <circle cx="22" cy="10" r="4.5" />
    <circle cx="10" cy="32" r="4.5" />
    <circle cx="34" cy="32" r="4.5" />
    <path d="M19.8 14l-7.6 14M24.2 14l7.6 14M14.5 32h15" strokeDasharray="2.5 2.5" />
  </Picture>
);

export const PictureRing = () => (
  <Picture>
    <circle cx="22" cy="22" r="13" />
    <path d="M22 9a13 13 0 0 1 13 13" strokeWidth="3" />
    <path d="M18.5 17v10M25.5 17v10" />
  </Picture>
);

export const PicturePerson = () => (
  <Picture>
    <circle cx="18" cy="15" r="6" />
    <path d="M6 36a12 12 0 0 1 24 0" />
    <path d="M34 14v10M29 19h10" />
  </Picture>
);

export const PicturePhone = () => (
  <Picture>
    <rect x="13" y="5" width="18" height="34" rx="3.5" />
    <path d="M19 33h6" />
    <path d="M17 14l10 10M27 14L17 24" />
  </Picture>
);

export const PictureEraser = () => (
  <Picture>
    <path d="M8 30l15-15a3 3 0 0 1 4.2 0l6.8 6.8a3 3 0 0 1 0 4.2L26 34H12z" />
    <path d="M17 21l10 10M10 38h26" />
  </Picture>
);

export const PictureShield = () => (
  <Picture>
    <path d="M22 5l13 5v10c0 8.5-5.6 14-13 17-7.4-3-13-8.5-13-17V10z" />
    <path d="M16 21.5l4.5 4.5 8-8.5" />
  </Picture>
);

/** A file icon: a sheet with a grid for a statement, a card with a person
 * for a contact file. */
export function FileIcon({ contacts }: { contacts: boolean }) {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4" />
      {contacts ? (
        <>
          <circle cx="12" cy="12" r="2.2" />
          <path d="M8.5 18a3.5 3.5 0 0 1 7 0" />
        </>
      ) : (
        <path d="M9 11h6M9 14h6M9 17h6M12 11v6" />
      )}
    </svg>
  );
}
