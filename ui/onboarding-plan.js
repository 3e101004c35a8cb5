// Step plan and texts of the onboarding wizard. Pure: the functions read a setup status and
// return values; nothing is invoked and nothing is kept. Loaded by onboarding.html before
// onboarding.js (as the global `OnboardingPlan`) and by Node's test runner (module.exports).
(function (root, factory) {
  'use strict';
  const plan = factory();
  if (typeof module === 'object' && module.exports) module.exports = plan;
  else root.OnboardingPlan = plan;
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const PASSING_STATES = ['granted', 'not_required'];

  // Permissions dictation cannot work without, in status order.
  function requiredPermissions(status) {
    const list = Array.isArray(status && status.permissions) ? status.permissions : [];
    return list.filter((permission) => permission && permission.required === true &&
      permission.state !== 'not_required');
  }

  // The list of steps: five for a first run, only what is missing for a repair run (possibly
  // none). A step is { kind } with `ids` on "permissions" and `id` on "permission".
  function planSteps(status) {
    const required = requiredPermissions(status);
    if (!(status && status.onboarding_complete === true)) {
      return [
        { kind: 'language' },
        { kind: 'permissions', ids: required.map((permission) => permission.id) },
        { kind: 'model' },
        { kind: 'trial' },
        { kind: 'done' },
      ];
    }
    const config = status.config || {};
    const skipped = Array.isArray(config.skipped_permissions) ? config.skipped_permissions : [];
    const steps = [];
    for (const permission of required) {
      if (!skipped.includes(permission.id) && permission.state !== 'granted') {
        steps.push({ kind: 'permission', id: permission.id });
      }
    }
    if (status.model_ready !== true && config.skipped_model !== true) steps.push({ kind: 'model' });
    if (steps.length > 0) steps.push({ kind: 'repair_done' });
    return steps;
  }

  // The permission a "permissions" step still waits for, or null. `states` maps an id to its
  // state text (a missing id counts as not determined); `skipped` is a Set or an array of ids.
  function pendingPermission(step, states, skipped) {
    const ids = (step && Array.isArray(step.ids)) ? step.ids : [];
    const isSkipped = (id) => (skipped instanceof Set ? skipped.has(id) : (skipped || []).includes(id));
    for (const id of ids) {
      const state = (states && states[id]) || 'not_determined';
      if (!PASSING_STATES.includes(state) && !isSkipped(id)) return id;
    }
    return null;
  }

  // A download is offered only while no model is ready.
  function shouldDownload(modelReady) {
    return modelReady !== true;
  }

  // "pt" for any browser language that starts with pt in any letter case, else "en".
  function textLanguage(browserLanguage) {
    return String(browserLanguage || '').toLowerCase().startsWith('pt') ? 'pt' : 'en';
  }

  function documentLanguage(language) {
    return language === 'pt' ? 'pt-BR' : 'en';
  }

  // Replaces every {name} by its value, and by nothing when the value is missing.
  function fillTemplate(template, values) {
    return String(template).replace(/\{(\w+)\}/g, (match, name) => {
      const value = values ? values[name] : undefined;
      return value === undefined || value === null ? '' : String(value);
    });
  }

  const KEY_NAMES = {
    AltGr: { mac: 'altgrMac', windows: 'altgrOther', other: 'altgrOther' },
    ControlRight: { mac: 'ctrl', windows: 'ctrl', other: 'ctrl' },
    MetaRight: { mac: 'cmdMac', windows: 'cmdWin', other: 'cmdLinux' },
    F8: { mac: 'f8', windows: 'f8', other: 'f8' },
  };

  // The dictation key's name for the platform in the given table; unknown keys unchanged.
  function keyName(shortcut, platform, table) {
    const row = Object.prototype.hasOwnProperty.call(KEY_NAMES, shortcut) ? KEY_NAMES[shortcut] : null;
    if (!row) return String(shortcut);
    const column = platform === 'mac' || platform === 'windows' ? platform : 'other';
    return table[row[column]];
  }

  // A text of the table with its {paste} placeholder filled by the platform's paste keys.
  function platformText(key, platform, table) {
    return fillTemplate(table[key], { paste: platform === 'mac' ? table.pasteMac : table.pasteOther });
  }

  const pt = {
    stepCount: 'Passo {n} de {total}',
    continue: 'Continuar',
    skip: 'Pular por agora',
    back: 'Voltar',
    checkAgain: 'Verificar de novo',
    checkingPermission: 'Verificando a permissão…',
    permissionStillOff: 'Esta cópia em execução ainda não tem acesso. Se a permissão já estiver ativada nos Ajustes, reinicie o Parlivo e verifique novamente.',
    permissionChecked: 'Permissão confirmada. Continue com a próxima permissão.',
    permissionTimeout: 'A verificação demorou demais. Tente novamente ou reinicie o Parlivo.',
    recheckHint: 'Depois de ativar o acesso nos Ajustes do Sistema, volte aqui e selecione Verificar de novo.',
    addAppHint: 'Se o Parlivo não aparecer na lista, adicione o app com o botão + e ative-o.',
    revealApp: 'Mostrar o Parlivo no Finder',
    restartParlivo: 'Reiniciar o Parlivo',
    backToMenu: 'Voltar para a barra de menus',
    start: 'Começar a usar o Parlivo',
    download: 'Baixar',
    downloading: 'Baixando…',
    retry: 'Tentar de novo',

    phasePermissions: 'Permissões',
    phaseLanguage: 'Idioma',
    phaseModel: 'Modelo de voz',
    phaseTrial: 'Teste',
    phaseDone: 'Tudo pronto',
    phaseCheck: 'Quase lá',

    languageTitle: 'Em que idioma você vai ditar?',
    languageBody: 'Escolha o idioma em que você mais fala. O Parlivo usa essa escolha para recomendar o modelo de voz.',
    languagePrimary: 'Idioma principal',
    languageSecondary: 'Segundo idioma',
    languageSecondaryNone: 'Nenhum — só o principal',
    languageSecondaryHint: 'Se você alterna entre dois idiomas, escolha o outro aqui. O Parlivo percebe qual você está falando.',
    languageMulti: 'Vários idiomas (detecção automática)',

    permissionsTitle: 'Permitir ouvir, a tecla de ditar e colar',
    permissionsBody: 'O Parlivo só ouve enquanto você dita. Vamos conferir o que ele precisa neste computador.',
    permissionsContinue: 'Tudo certo com as permissões. Continue para escolher o modelo de voz.',

    micTitle: 'Permitir o microfone',
    micBody: 'O Parlivo precisa do microfone para ouvir você e escrever o que você fala.',
    micAllow: 'Permitir microfone',
    micOpen: 'Abrir ajustes do Microfone',
    micGranted: 'O microfone está permitido.',
    micDenied: 'O microfone ainda está desligado. Ative o Parlivo nos ajustes do sistema e verifique de novo.',
    micSkipNote: 'Se pular, o Parlivo não escuta você. Dá para permitir o microfone depois, nos ajustes do sistema.',

    inputTitle: 'Permitir a tecla de ditar',
    inputBody: 'O Parlivo precisa do Monitoramento de Entrada para perceber a tecla de ditar em qualquer app.',
    inputAllow: 'Permitir Monitoramento de Entrada',
    inputOpen: 'Abrir ajustes de Monitoramento de Entrada',
    inputGranted: 'A tecla de ditar está permitida.',
    inputDenied: 'O Monitoramento de Entrada ainda está desligado. Ative o Parlivo nos ajustes do sistema e verifique de novo.',
    inputSkipNote: 'Se pular, a tecla de ditar não funciona. Dá para gravar pelo menu e permitir depois, nos ajustes do sistema.',

    accessTitle: 'Permitir colar o texto',
    accessBody: 'O Parlivo precisa da Acessibilidade para colar o que você ditou no app em foco.',
    accessAllow: 'Permitir Acessibilidade',
    accessOpen: 'Abrir ajustes de Acessibilidade',
    accessGranted: 'Colar está permitido.',
    accessDenied: 'A Acessibilidade ainda está desligada. Ative o Parlivo nos ajustes do sistema e verifique de novo.',
    accessSkipNote: 'Se pular, o Parlivo só copia o texto e você cola com {paste}. Dá para permitir depois, nos ajustes do sistema.',

    altgrMac: 'Option direita',
    altgrOther: 'Alt direita',
    ctrl: 'Control direita',
    cmdMac: 'Command direita',
    cmdWin: 'Windows direita',
    cmdLinux: 'Super direita',
    f8: 'F8',
    pasteMac: 'Command-V',
    pasteOther: 'Ctrl+V',

    modelTitle: 'Seu modelo de voz',
    modelBody: '{name} é o modelo de voz que o Parlivo recomenda para {language}. O download tem cerca de {size} MB e fica neste computador. Você precisa dele para ditar.',
    modelKicker: 'Recomendado',
    modelInstalled: 'Já instalado',
    modelSkip: 'Continuar sem modelo',
    modelSkipNote: 'Sem modelo, o Parlivo não transcreve. Dá para baixar um depois, em Ajustes.',
    modelReady: '{name} já está neste computador. O Parlivo mantém esse arquivo.',
    modelFailed: 'O download parou.',
    modelVerify: 'Verificando se o modelo abre…',

    trialTitle: 'Faça um teste rápido',
    trialBody: 'Grave uma frase curta para ver se o microfone e o modelo funcionam. Aperte também a tecla de ditar para ver se ela chega.',
    trialRecord: 'Gravar teste',
    trialStop: 'Parar e transcrever',
    trialSkip: 'Pular teste',
    trialMeterIdle: 'Aguardando o teste. O medidor não se mexe sozinho.',
    trialMeterSilence: 'Silêncio',
    trialMeterSound: 'Som',
    trialHotkeyWait: 'Tecla de ditar: aperte agora. Ainda não chegou nada.',
    trialHotkeySeen: 'Tecla de ditar: o Parlivo recebeu.',
    trialHotkeyDown: 'Tecla de ditar: não está registrada. Gravar nesta tela ainda testa o microfone.',
    trialPasteOn: 'Colar: permitido. Dá para enviar uma frase ao app em foco.',
    trialPasteOff: 'Colar: desligado. A transcrição continua. O Parlivo copia o texto para {paste}.',
    trialPasteButton: 'Enviar teste de colar',
    trialNoModel: 'Ainda não há modelo de voz utilizável, então este teste não transcreve.',
    trialHeardEmpty: 'O microfone captou áudio, mas a transcrição veio vazia.',
    trialSilent: 'O microfone não captou som.',

    doneTitle: 'O Parlivo fica na barra de menus',
    doneAlmost: 'Ainda falta alguma parte',
    doneModel: 'O modelo de voz é {name}.',
    doneKey: 'A tecla de ditar é {key}.',
    doneHold: 'Segurar para falar: mantenha {key} pressionada enquanto fala e solte para colar.',
    doneToggle: 'Apertar para ligar e desligar: aperte {key} uma vez para começar e de novo para colar.',
    doneWhere: 'Para gravar pelo menu ou mudar os ajustes, clique no ícone do Parlivo.',
    improveLabel: 'Tirar do texto hesitações como “hã” e “hum”',
    doneGapIntro: 'Ainda fica para depois:',
    doneGapMic: 'O microfone está desligado, então o Parlivo não escuta você.',
    doneGapInput: 'A tecla de ditar está desligada. Grave pelo menu do Parlivo até permitir o Monitoramento de Entrada.',
    doneGapAccess: 'Colar está desligado, então o Parlivo só copia o texto e você cola com {paste}.',
    doneGapModel: 'Ainda não há modelo de voz. O ditado fica desligado até o download em Ajustes.',
    doneGapListener: 'A tecla de ditar não registrou. Saia do Parlivo e abra de novo. Gravar / Parar no menu continua disponível.',

    repairDoneTitle: 'Verificação concluída',
    repairDoneBody: 'O Parlivo conferiu o que faltava e continua na barra de menus. Aperte a tecla de ditar quando quiser falar.',
    repairDoneGaps: 'O que você pulou continua desligado até permitir nos ajustes do sistema.',

    langs: {
      en: 'inglês', pt: 'português', es: 'espanhol', fr: 'francês', de: 'alemão', multi: 'vários idiomas',
    },
  };

  const en = {
    stepCount: 'Step {n} of {total}',
    continue: 'Continue',
    skip: 'Skip for now',
    back: 'Back',
    checkAgain: 'Check again',
    checkingPermission: 'Checking permission…',
    permissionStillOff: 'The permission is not available to this running copy yet. If it is enabled in System Settings, restart Parlivo and check again.',
    permissionChecked: 'Permission confirmed. Continue with the next permission.',
    permissionTimeout: 'Verification took too long. Try again or restart Parlivo.',
    recheckHint: 'After enabling access in System Settings, return here and select Check again.',
    addAppHint: 'If Parlivo is not in the list, add the app with the + button and turn it on.',
    revealApp: 'Show Parlivo in Finder',
    restartParlivo: 'Restart Parlivo',
    backToMenu: 'Back to the menu bar',
    start: 'Start using Parlivo',
    download: 'Download',
    downloading: 'Downloading…',
    retry: 'Try again',

    phasePermissions: 'Permissions',
    phaseLanguage: 'Language',
    phaseModel: 'Speech model',
    phaseTrial: 'Test',
    phaseDone: 'All set',
    phaseCheck: 'Almost there',

    languageTitle: 'Which language will you dictate in?',
    languageBody: 'Pick the language you speak most. Parlivo uses it to recommend a speech model.',
    languagePrimary: 'Main language',
    languageSecondary: 'Second language',
    languageSecondaryNone: 'None — primary only',
    languageSecondaryHint: 'If you switch between two languages, pick the other one here. Parlivo notices which one you are speaking.',
    languageMulti: 'Several languages (automatic detection)',

    permissionsTitle: 'Allow Parlivo to hear, listen for the key, and paste',
    permissionsBody: 'Parlivo only listens while you dictate. Let’s check what it needs on this computer.',
    permissionsContinue: 'The permissions are all set. Continue to choose a speech model.',

    micTitle: 'Allow the microphone',
    micBody: 'Parlivo needs the microphone to hear you and type what you say.',
    micAllow: 'Allow microphone',
    micOpen: 'Open Microphone settings',
    micGranted: 'The microphone is allowed.',
    micDenied: 'The microphone is still off. Turn Parlivo on in system settings, then check again.',
    micSkipNote: 'If you skip this, Parlivo cannot hear you. You can allow the microphone later in system settings.',

    inputTitle: 'Allow the dictation key',
    inputBody: 'Parlivo needs Input Monitoring to notice the dictation key in any app.',
    inputAllow: 'Allow Input Monitoring',
    inputOpen: 'Open Input Monitoring settings',
    inputGranted: 'The dictation key is allowed.',
    inputDenied: 'Input Monitoring is still off. Turn Parlivo on in system settings, then check again.',
    inputSkipNote: 'If you skip this, the dictation key will not work. You can record from the menu and allow it later in system settings.',

    accessTitle: 'Allow pasting the text',
    accessBody: 'Parlivo needs Accessibility to paste what you dictate into the focused app.',
    accessAllow: 'Allow Accessibility',
    accessOpen: 'Open Accessibility settings',
    accessGranted: 'Pasting is allowed.',
    accessDenied: 'Accessibility is still off. Turn Parlivo on in system settings, then check again.',
    accessSkipNote: 'If you skip this, Parlivo only copies the text and you paste it with {paste}. You can allow it later in system settings.',

    altgrMac: 'Right Option',
    altgrOther: 'Right Alt',
    ctrl: 'Right Control',
    cmdMac: 'Right Command',
    cmdWin: 'Right Windows key',
    cmdLinux: 'Right Super',
    f8: 'F8',
    pasteMac: 'Command-V',
    pasteOther: 'Ctrl+V',

    modelTitle: 'Your speech model',
    modelBody: '{name} is the speech model Parlivo recommends for {language}. The download is about {size} MB and stays on this computer. You need it to dictate.',
    modelKicker: 'Recommended',
    modelInstalled: 'Already installed',
    modelSkip: 'Continue without a model',
    modelSkipNote: 'Without a model, Parlivo cannot transcribe. You can download one later in Settings.',
    modelReady: '{name} is already on this computer. Parlivo will keep it.',
    modelFailed: 'The download stopped.',
    modelVerify: 'Checking that the model can be loaded…',

    trialTitle: 'Try a quick test',
    trialBody: 'Record a short sentence to check the microphone and the model. Press the dictation key too, to see that it arrives.',
    trialRecord: 'Record a test',
    trialStop: 'Stop and transcribe',
    trialSkip: 'Skip test',
    trialMeterIdle: 'Waiting for the test. The meter does not move by itself.',
    trialMeterSilence: 'Silence',
    trialMeterSound: 'Sound',
    trialHotkeyWait: 'Dictation key: press it now. Nothing has arrived yet.',
    trialHotkeySeen: 'Dictation key: Parlivo received it.',
    trialHotkeyDown: 'Dictation key: it is not registered. Recording from this screen still tests the microphone.',
    trialPasteOn: 'Paste: allowed. You can send a test phrase to the focused app.',
    trialPasteOff: 'Paste: off. Transcription still works. Parlivo copies the text for {paste}.',
    trialPasteButton: 'Send paste test',
    trialNoModel: 'There is no usable speech model yet, so this test cannot transcribe.',
    trialHeardEmpty: 'The microphone captured audio, but the transcript was empty.',
    trialSilent: 'The microphone did not capture sound.',

    doneTitle: 'Parlivo is in the menu bar',
    doneAlmost: 'Some pieces are still off',
    doneModel: 'The speech model is {name}.',
    doneKey: 'The dictation key is {key}.',
    doneHold: 'Hold to talk: keep {key} down while you speak, and release it to paste.',
    doneToggle: 'Press to start and stop: press {key} once to start, then press it again to paste.',
    doneWhere: 'To record from the menu or change settings, click the Parlivo icon.',
    improveLabel: 'Remove hesitations such as “uh” and “um” from the text',
    doneGapIntro: 'Still left for later:',
    doneGapMic: 'The microphone is off, so Parlivo cannot hear you.',
    doneGapInput: 'The dictation key is off. Record from the Parlivo menu until you allow Input Monitoring.',
    doneGapAccess: 'Pasting is off, so Parlivo only copies the text and you paste it with {paste}.',
    doneGapModel: 'No speech model yet. Dictation stays off until you download one in Settings.',
    doneGapListener: 'The dictation key is not registered. Quit Parlivo and open it again. Record / Stop in the menu still works.',

    repairDoneTitle: 'All checked',
    repairDoneBody: 'Parlivo checked what was missing and stays in the menu bar. Press the dictation key whenever you want to talk.',
    repairDoneGaps: 'What you skipped stays off until you allow it in system settings.',

    langs: {
      en: 'English', pt: 'Portuguese', es: 'Spanish', fr: 'French', de: 'German', multi: 'several languages',
    },
  };

  // The seven texts of one permission, by role: title, body, allow, open, granted, denied,
  // skipNote.
  const PERMISSION_PREFIXES = { microphone: 'mic', input_monitoring: 'input', accessibility: 'access' };
  const PERMISSION_ROLES = ['Title', 'Body', 'Allow', 'Open', 'Granted', 'Denied', 'SkipNote'];

  function permissionTexts(id, table, platform) {
    const prefix = PERMISSION_PREFIXES[id] || 'mic';
    const texts = {};
    for (const role of PERMISSION_ROLES) {
      texts[role.charAt(0).toLowerCase() + role.slice(1)] = platformText(prefix + role, platform, table);
    }
    return texts;
  }

  return {
    planSteps,
    pendingPermission,
    shouldDownload,
    requiredPermissions,
    textLanguage,
    documentLanguage,
    fillTemplate,
    keyName,
    platformText,
    permissionTexts,
    TEXTS: { pt, en },
  };
});
