/**
 * The submission discipline of every security form: the named fields are
 * taken, the command runs, and — whether it succeeded or failed — every one
 * of those fields is emptied (which also resets the password rules). A
 * failure is stored as a security error and focus goes to the first field.
 * A success whose handler answers a promise keeps the form busy, as it was,
 * until that promise settles (formSubmission.ts). A result is applied only
 * while the form is mounted.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import { submitSecurityForm } from "./formSubmission";
import { SecurityError } from "./securityErrors";

export interface SecurityFormState<F extends string> {
  values: Record<F, string>;
  setValue: (field: F, value: string) => void;
  clearFields: () => void;
  busy: boolean;
  error: SecurityError | null;
  setError: (error: SecurityError | null) => void;
  refs: Record<F, RefObject<HTMLInputElement | null>>;
  submit: <R>(run: (values: Record<F, string>) => Promise<R>, onSuccess: (reply: R) => void | PromiseLike<unknown>, onFailure?: (error: SecurityError) => void) => void;
}

export function useSecurityForm<F extends string>(fields: readonly F[]): SecurityFormState<F> {
  const empty = () => Object.fromEntries(fields.map((field) => [field, ""])) as Record<F, string>;
  const [values, setValues] = useState<Record<F, string>>(empty);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SecurityError | null>(null);
  const refsRef = useRef<Record<F, RefObject<HTMLInputElement | null>> | null>(null);
  if (!refsRef.current) refsRef.current = Object.fromEntries(fields.map((field) => [field, { current: null }])) as Record<F, RefObject<HTMLInputElement | null>>;
  const refs = refsRef.current;
  const mounted = useRef(true);
  const valuesRef = useRef(values);
  valuesRef.current = values;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setValue = useCallback((field: F, value: string) => setValues((current) => ({ ...current, [field]: value })), []);
  const clearFields = useCallback(() => setValues(empty()), []); // eslint-disable-line react-hooks/exhaustive-deps

  const submit = useCallback(
    <R,>(run: (values: Record<F, string>) => Promise<R>, onSuccess: (reply: R) => void | PromiseLike<unknown>, onFailure?: (error: SecurityError) => void) => {
      const taken = { ...valuesRef.current };
      setError(null);
      void submitSecurityForm({
        run: () => run(taken),
        onSuccess,
        onFailure: (normalized) => {
          onFailure?.(normalized);
          const first = fields[0];
          if (first !== undefined) setTimeout(() => refs[first].current?.focus(), 0);
        },
        mounted: () => mounted.current,
        show: (step) => {
          if (step.kind === "running") {
            setBusy(true);
            return;
          }
          setValues(empty());
          setBusy(false);
          setError(step.error);
        },
      });
    },
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return { values, setValue, clearFields, busy, error, setError, refs, submit };
}
