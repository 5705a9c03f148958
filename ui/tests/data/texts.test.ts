import { describe, expect, it } from 'vitest';
import { activityTone, actorBadge, describeNodeState, helpKeyFor, helpTexts } from '../../src/data/texts';

describe('state texts', () => {
  it('describes known and unknown serving states', () => {
    expect(describeNodeState('paused-thermal')).toEqual({
      label: 'Paused — too hot',
      tone: 'warn',
      detail: 'The machine crossed its temperature limit. Serving resumes once it cools down.',
    });
    expect(describeNodeState('')).toEqual({ label: 'Unknown', tone: 'dim', detail: '' });
    expect(describeNodeState('warming')).toEqual({ label: 'warming', tone: 'dim', detail: '' });
    expect(describeNodeState('constructor').label).toBe('constructor');
  });

  it('gives event tones and actor badges', () => {
    expect(['downloaded', 'assignment', 'missing', 'declined', 'update_available', 'other'].map(activityTone)).toEqual([
      'good',
      'info',
      'warn',
      'bad',
      'accent',
      'dim',
    ]);
    expect(actorBadge('operator')).toEqual({ label: 'you', tone: 'accent' });
    expect(actorBadge('')).toEqual({ label: 'daemon', tone: 'dim' });
    expect(actorBadge('scheduler')).toEqual({ label: 'scheduler', tone: 'dim' });
  });
});

describe('help texts', () => {
  it('holds 61 entries, each with a label and one to three sentences', () => {
    const entries = Object.entries(helpTexts);
    expect(entries).toHaveLength(61);
    for (const [key, { label, text }] of entries) {
      expect(key).toMatch(/^[a-z]+\.[A-Za-z0-9]+$/);
      expect(label.length).toBeGreaterThan(0);
      expect(text.length, key).toBeGreaterThan(20);
    }
    expect(helpTexts['mesh.enroll'].text).toContain('console.corvane.example');
    expect(helpTexts['chat.target'].text).toContain('mesh.corvane.example');
  });

  it('picks the older wording for daemons before 0.8.1', () => {
    expect(helpKeyFor('home.tokens', '0.8.1')).toBe('home.tokens');
    expect(helpKeyFor('home.tokens', 'v0.9.0')).toBe('home.tokens');
    expect(helpKeyFor('home.tokens', '0.8.0')).toBe('home.tokensBefore081');
    expect(helpKeyFor('home.tokens', undefined)).toBe('home.tokensBefore081');
    expect(helpKeyFor('home.tokens', '')).toBe('home.tokensBefore081');
    expect(helpKeyFor('chat.seed', '0.1.0')).toBe('chat.seed');
  });
});
