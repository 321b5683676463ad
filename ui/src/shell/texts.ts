/**
 * Texts of the interface: every screen module owns one dictionary with an
 * Arabic and an English branch of the same keys, and reads the branch of the
 * current language through `useTexts`.
 */
import { createElement, Fragment } from "react";
import type { ReactNode } from "react";
import { useLanguage } from "./LanguageProvider";
import type { Language } from "./preferences";

export type Dictionary<T> = Record<Language, T>;

export function useTexts<T>(dictionary: Dictionary<T>): T {
  return dictionary[useLanguage().language];
}

/** Replaces each {name} placeholder with its value. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

/** Like `fill`, but each {name} becomes the node given for it (a number or
 * a name in its own isolated run inside the sentence). */
export function fillNodes(template: string, values: Record<string, ReactNode>): ReactNode[] {
  return template.split(/(\{\w+\})/).map((piece, index) => {
    const name = /^\{(\w+)\}$/.exec(piece)?.[1];
    return createElement(Fragment, { key: index }, name !== undefined && name in values ? values[name] : piece);
  });
}
