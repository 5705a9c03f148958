import type { ButtonHTMLAttributes, ReactNode } from 'react';

export type ButtonKind = 'primary' | 'secondary' | 'danger' | 'ghost';

const kindClass: Record<ButtonKind, string> = {
  primary: 'bg-accent font-semibold text-night-900 enabled:hover:bg-accent-hover',
  secondary: 'border border-line bg-panel-2 text-ink enabled:hover:border-night-600',
  danger: 'border border-line bg-panel-2 text-bad enabled:hover:border-bad',
  ghost: 'text-dim enabled:hover:text-ink',
};

// CopyButton's small size is the only other one.
const sizeClass = {
  regular: 'px-3 py-1.5 text-sm',
  small: 'px-2 py-1 text-xs',
};

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'className'> {
  children?: ReactNode;
  kind?: ButtonKind;
  size?: keyof typeof sizeClass;
  className?: string;
}

/** A push button (never a form submit). `title` is its hover tip. */
export function Button({ children, kind = 'secondary', size = 'regular', className = '', ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={`btn rounded-lg transition-colors disabled:cursor-default disabled:opacity-50 ${sizeClass[size]} ${kindClass[kind]} ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}
