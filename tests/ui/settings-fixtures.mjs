// Answers of the native side as the settings page receives them: the catalogue of nine models
// with the capable-tier recommendation marks, a stored configuration and update statuses.

const HOST = 'https://models.example.test';

function entry(fields) {
  return {
    language_code: fields.language_code,
    scope: fields.scope,
    family: fields.family ?? 'Whisper',
    model_id: fields.model_id,
    display_name: fields.display_name,
    precision_tag: fields.precision_tag,
    description: fields.description,
    advantages: fields.description,
    disadvantages: fields.disadvantages,
    download_url: fields.download_url ?? `${HOST}/whisper/resolve/main/${fields.filename}`,
    filename: fields.filename,
    approximate_size_mb: fields.approximate_size_mb,
    ram_usage: fields.ram_usage,
    speed_rating: fields.speed_rating,
    is_downloaded: false,
    is_recommended: (fields.recommended_for ?? []).length > 0,
    recommended_for: fields.recommended_for ?? [],
  };
}

export function catalog() {
  return [
    entry({ language_code: 'pt', scope: 'any', model_id: 'whisper-large-v3-turbo', display_name: 'Whisper Large v3 Turbo',
      precision_tag: 'Multilíngue', filename: 'ggml-large-v3-turbo.bin', approximate_size_mb: 1600, ram_usage: '~1,5 GB RAM',
      description: 'A melhor pontuação e o melhor português, e também cobre outras línguas.',
      disadvantages: 'Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small responde melhor.',
      speed_rating: 'Recomendado para português e para várias línguas numa máquina folgada.', recommended_for: ['pt', 'multi'] }),
    entry({ language_code: 'pt', scope: 'any', model_id: 'whisper-small', display_name: 'Whisper Small',
      precision_tag: 'Multilíngue', filename: 'ggml-small.bin', approximate_size_mb: 466, ram_usage: '~800 MB RAM',
      description: 'Português e outras línguas num arquivo bem menor que o Turbo.',
      disadvantages: 'Erra mais acentuação e pontuação do que o Turbo.',
      speed_rating: 'Recomendado para português e para várias línguas quando a memória é curta.' }),
    entry({ language_code: 'en', scope: 'en', model_id: 'whisper-small-en', display_name: 'Whisper Small inglês',
      precision_tag: 'Inglês', filename: 'ggml-small.en.bin', approximate_size_mb: 466, ram_usage: '~1 GB RAM',
      description: 'Mais fiel que o Base no inglês e ainda rápido na GPU do Mac.',
      disadvantages: 'O arquivo é maior que o Base. Em frases muito curtas ainda pode aparecer uma palavra a mais.',
      speed_rating: 'Recomendado para inglês numa máquina folgada: precisão e velocidade na GPU.', recommended_for: ['en'] }),
    entry({ language_code: 'en', scope: 'en', model_id: 'whisper-base-en', display_name: 'Whisper Base inglês',
      precision_tag: 'Inglês', filename: 'ggml-base.en.bin', approximate_size_mb: 148, ram_usage: '~350 MB RAM',
      description: 'O mais leve e o mais rápido. Cabe numa máquina com pouca memória.',
      disadvantages: 'Erra mais palavras e, em trechos curtos, pode inventar uma frase.',
      speed_rating: 'Recomendado para inglês quando a memória ou a CPU é curta.' }),
    entry({ language_code: 'multi', scope: 'any', model_id: 'whisper-base', display_name: 'Whisper Base',
      precision_tag: 'Multilíngue', filename: 'ggml-base.bin', approximate_size_mb: 148, ram_usage: '~350 MB RAM',
      description: 'Multilíngue e leve.', disadvantages: 'Bem menos fiel que o Small. Serve como reserva.',
      speed_rating: 'Reserva leve para várias línguas.' }),
    entry({ language_code: 'multi', scope: 'any', model_id: 'whisper-tiny', display_name: 'Whisper Tiny',
      precision_tag: 'Ao vivo', filename: 'ggml-tiny.bin', approximate_size_mb: 75, ram_usage: '~200 MB RAM',
      description: 'O texto que aparece enquanto você fala usa um modelo deste tamanho.',
      disadvantages: 'Não serve como texto final: erra demais.', speed_rating: 'Só para a linha ao vivo.' }),
    entry({ language_code: 'en', scope: 'en', family: 'Parakeet', model_id: 'parakeet-ctc-0.6b', display_name: 'Parakeet CTC 0.6B inglês',
      precision_tag: 'Inglês', filename: 'parakeet-ctc-0.6b', approximate_size_mb: 2366, ram_usage: '~2,5 GB RAM',
      download_url: `${HOST}/parakeet/tree/main/parakeet-ctc-0.6b`,
      description: 'Modelo de inglês da NVIDIA, com pontuação, forte em ditado contínuo.',
      disadvantages: 'Cerca de 2,4 GB. O Whisper usa a GPU do Mac; este Parakeet usa o processador. A linha ao vivo continua num Whisper leve, quando houver um baixado.',
      speed_rating: 'Disponível para inglês longo. A escolha automática prefere o Whisper na GPU.' }),
    entry({ language_code: 'multi', scope: 'any', family: 'Parakeet', model_id: 'parakeet-tdt-0.6b-v3', display_name: 'Parakeet TDT 0.6B v3',
      precision_tag: 'Cerca de 25 línguas', filename: 'parakeet-tdt-0.6b-v3', approximate_size_mb: 2434, ram_usage: '~2,5 GB RAM',
      download_url: `${HOST}/parakeet/tree/main/parakeet-tdt-0.6b-v3`,
      description: 'Um modelo para cerca de 25 línguas, inclusive português e inglês, e detecta a língua.',
      disadvantages: 'Cerca de 2,4 GB. A pontuação fica atrás do Whisper Large v3 Turbo, e ele usa o processador enquanto o Whisper usa a GPU do Mac.',
      speed_rating: 'Disponível para várias línguas. A escolha automática prefere o Whisper na GPU.' }),
    entry({ language_code: 'multi', scope: 'any', family: 'Parakeet', model_id: 'zivar-adoraz-eri', display_name: 'Fluid Speech Pro',
      precision_tag: 'Cerca de 25 línguas', filename: 'zivar-adoraz-eri', approximate_size_mb: 2545, ram_usage: '~2,6 GB RAM',
      download_url: `${HOST}/fluid`,
      description: 'O Fluid Speech Pro (fluid) em ONNX. Mais fiel que o Parakeet TDT v3, também no ruído, e cobre as mesmas cerca de 25 línguas.',
      disadvantages: 'Cerca de 2,5 GB. Usa o processador, como os outros Parakeet. A linha ao vivo continua num Whisper leve, quando houver um baixado.',
      speed_rating: 'Disponível para várias línguas. A escolha automática prefere o Whisper na GPU.' }),
  ];
}

export function config(overrides = {}) {
  return {
    language: 'pt',
    secondary_language: '',
    mode: 'push-to-talk',
    shortcut: 'AltGr',
    auto_paste: true,
    show_overlay: true,
    auto_detect_language: false,
    spoken_punctuation: true,
    improve_phrasing: false,
    word_replacements: [],
    onboarding_complete: true,
    skipped_permissions: ['accessibility'],
    skipped_model: false,
    preferred_model_id: '',
    model_scan_dirs: ['/home/user/modelos'],
    ...overrides,
  };
}

export function updateStatus(overrides = {}) {
  return {
    current_version: '0.3.2',
    latest_version: '0.3.2',
    update_available: false,
    release_url: 'https://releases.example.test/releases/0.3.2.html',
    download_url: null,
    asset_name: null,
    checked_at: '1760000000',
    message: 'Você já está na versão mais recente (0.3.2).',
    ...overrides,
  };
}

export function availableUpdate(latest = '0.4.0') {
  return updateStatus({
    latest_version: latest,
    update_available: true,
    download_url: 'https://releases.example.test/Parlivo-windows-x64.exe',
    asset_name: 'Parlivo-windows-x64.exe',
    message: `Nova versão ${latest} disponível (você está em 0.3.2).`,
  });
}

export function progress(overrides = {}) {
  return {
    percent: 42,
    downloaded_bytes: 704643072,
    total_bytes: 1677721600,
    downloaded_formatted: '672.0 MB',
    total_formatted: '1.56 GB',
    speed_formatted: '12.5 MB/s',
    eta_formatted: '1m 18s restantes',
    status: 'downloading',
    filename: 'ggml-large-v3-turbo.bin',
    error_message: null,
    ...overrides,
  };
}

// The answers of a settings window whose native side replies at once.
export function liveAnswers(overrides = {}) {
  return {
    get_config: { value: config() },
    get_inference_backend: { value: 'CPU + OpenBLAS' },
    get_model_catalog: { value: catalog() },
    get_app_version: { value: '0.3.2' },
    get_models_folder: { value: '~/.parlivo/models/' },
    check_for_update: { value: updateStatus() },
    update_config: { value: null },
    ...overrides,
  };
}
