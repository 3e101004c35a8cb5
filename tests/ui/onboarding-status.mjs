// Setup statuses for the onboarding page tests, shaped as the native side sends them: the
// fourteen keys in order, a catalogue with the tiny model first, and Linux's permission list.

const BASE_ENTRY = {
  language_code: 'multi', scope: 'any', family: 'whisper', model_id: '', display_name: '',
  precision_tag: '', description: '', advantages: '', disadvantages: '', download_url: '', filename: '',
  approximate_size_mb: 0, ram_usage: '', speed_rating: '', is_downloaded: false, is_recommended: false,
  recommended_for: [],
};

export function catalogEntry(fields) {
  return { ...BASE_ENTRY, ...fields };
}

export const TINY = catalogEntry({
  model_id: 'whisper-tiny', display_name: 'Whisper Tiny', filename: 'ggml-tiny.bin',
  approximate_size_mb: 75, download_url: 'https://models.test/ggml-tiny.bin',
});
export const BASE_EN = catalogEntry({
  model_id: 'whisper-base-en', display_name: 'Whisper Base (English)', filename: 'ggml-base.en.bin',
  approximate_size_mb: 148, scope: 'en', language_code: 'en', download_url: 'https://models.test/ggml-base.en.bin',
});
export const SMALL = catalogEntry({
  model_id: 'whisper-small', display_name: 'Whisper Small', filename: 'ggml-small.bin',
  approximate_size_mb: 488, download_url: 'https://models.test/ggml-small.bin',
});
export const TURBO = catalogEntry({
  model_id: 'whisper-large-v3-turbo', display_name: 'Whisper Large v3 Turbo', filename: 'ggml-large-v3-turbo.bin',
  approximate_size_mb: 1620, download_url: 'https://models.test/ggml-large-v3-turbo.bin',
  is_recommended: true, recommended_for: ['pt', 'multi'],
});
export const PARAKEET = catalogEntry({
  model_id: 'parakeet-tdt-0.6b-v3', display_name: 'Parakeet TDT 0.6B v3', filename: 'parakeet-tdt-0.6b-v3',
  family: 'parakeet', approximate_size_mb: 2434, download_url: 'https://models.test/parakeet-tdt-0.6b-v3',
});
export const CATALOG = [TINY, BASE_EN, SMALL, TURBO, PARAKEET];

export const MIC_GRANTED = { id: 'microphone', state: 'granted', required: true };
export const MIC_DENIED = { id: 'microphone', state: 'denied', required: true };

const BASE_CONFIG = {
  language: 'pt', secondary_language: '', mode: 'push-to-talk', shortcut: 'AltGr', auto_paste: true,
  show_overlay: true, auto_detect_language: false, spoken_punctuation: true, improve_phrasing: false,
  word_replacements: [], onboarding_complete: false, skipped_permissions: [], skipped_model: false,
  preferred_model_id: '', model_scan_dirs: [],
};

// A first-run status on Linux: microphone granted, nothing downloaded, Turbo recommended.
// `config` fields are merged into the stored configuration; other fields replace the status's.
export function setupStatus({ config = {}, ...fields } = {}) {
  const merged = { ...BASE_CONFIG, ...config };
  return {
    onboarding_complete: merged.onboarding_complete,
    repair: false,
    platform: 'linux',
    device_tier: 'capable',
    permissions: [MIC_GRANTED],
    config: merged,
    recommended: TURBO,
    models: CATALOG,
    model_ready: false,
    active_model_filename: null,
    listener_running: true,
    can_record: false,
    can_paste: true,
    tray_label: 'Parlivo: Configuração incompleta',
    ...fields,
  };
}

// The same status once the given entry is installed and active.
export function readyStatus(entry, fields = {}) {
  const installed = { ...entry, is_downloaded: true };
  return setupStatus({
    recommended: installed,
    models: CATALOG.map((item) => (item.filename === entry.filename ? installed : item)),
    model_ready: true,
    active_model_filename: entry.filename,
    ...fields,
  });
}
