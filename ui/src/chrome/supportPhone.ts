/**
 * The maker's support telephone number, a build setting: the build passes
 * it in TOVREN_SUPPORT_PHONE (see vite.config.ts); without it the default
 * below is used. It is copied as configured and shown in the local form.
 */
declare const __TOVREN_SUPPORT_PHONE__: string | undefined;

export const DEFAULT_SUPPORT_PHONE = "+970599000000";

export const SUPPORT_PHONE: string =
  typeof __TOVREN_SUPPORT_PHONE__ === "string" && __TOVREN_SUPPORT_PHONE__.trim() !== "" ? __TOVREN_SUPPORT_PHONE__.trim() : DEFAULT_SUPPORT_PHONE;
