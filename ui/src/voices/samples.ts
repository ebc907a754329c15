import type { VoiceEntry } from '../stores/types';
import { displayName, languageCode } from './display';

export const CREDIT = 'Narrafon TTS by Brightlark';

/**
 * The credit phrase as a speaker of each language would read it aloud,
 * in that language's script. Languages written in Latin letters use CREDIT.
 */
export const CREDITS: Readonly<Record<string, string>> = {
  ar: 'نارافون تي تي إس من برايتلارك',
  fa: 'نارافون تی‌تی‌اس ساخت برایت‌لارک',
  ur: 'برائٹ لارک کا نارافون ٹی ٹی ایس',
  ps: 'نارافون ټي ټي اېس د برایټ لارک لخوا',
  hi: 'ब्राइटलार्क का नाराफ़ोन टीटीएस',
  mr: 'ब्राइटलार्कचे नाराफोन टीटीएस',
  ne: 'ब्राइटलार्कको नाराफोन टीटीएस',
  bn: 'ব্রাইটলার্কের নারাফোন টিটিএস',
  gu: 'બ્રાઇટલાર્કનું નારાફોન ટીટીએસ',
  ta: 'பிரைட்லார்க்கின் நாராஃபோன் டிடிஎஸ்',
  te: 'బ్రైట్‌లార్క్ వారి నారాఫోన్ టీటీఎస్',
  kn: 'ಬ್ರೈಟ್‌ಲಾರ್ಕ್‌ನ ನಾರಾಫೋನ್ ಟಿಟಿಎಸ್',
  ml: 'ബ്രൈറ്റ്‌ലാർക്കിന്റെ നാരാഫോൺ ടിടിഎസ്',
  si: 'බ්‍රයිට්ලාර්ක් හි නාරාෆෝන් ටීටීඑස්',
  he: 'נרפון טי-טי-אס מבית ברייטלארק',
  el: 'Ναραφόν Τι Τι Ες της Μπράιτλαρκ',
  ru: 'Нарафон Ти-Ти-Эс от Брайтларк',
  uk: 'Нарафон Ті-Ті-Ес від Брайтларк',
  bg: 'Нарафон Ти Ти Ес на Брайтларк',
  mk: 'Нарафон Ти Ти Ес на Брајтларк',
  sr: 'Нарафон Ти Ти Ес компаније Брајтларк',
  kk: 'Брайтларк ұсынған Нарафон Ти-Ти-Эс',
  mn: 'Брайтларкийн Нарафон Ти Ти Эс',
  ka: 'ნარაფონ ტი-ტი-ეს ბრაიტლარკისგან',
  am: 'ናራፎን ቲቲኤስ በብራይትላርክ',
  th: 'นาราโฟน ทีทีเอส โดย ไบรต์ลาร์ก',
  lo: 'ນາຣາໂຟນ ທີທີເອັສ ໂດຍ ໄບຣທ໌ລາກ',
  km: 'ណារ៉ាហ្វូន ធីធីអេស ដោយ ប្រាយឡាក',
  my: 'ဘရိုက်လာ့ခ်၏ နာရာဖုန်း တီတီအက်စ်',
  zh: '布莱特拉克出品的纳拉丰语音合成',
  ja: 'ブライトラークのナラフォン・ティーティーエス',
  ko: '브라이트라크의 나라폰 티티에스',
};

/**
 * The preview sentence in each language of the built-in list, with the
 * voice's name in {name} and the credit phrase in {credit}, placed where
 * the language's word order puts them.
 */
export const SENTENCES: Readonly<Record<string, string>> = {
  en: 'Hello, I am {name} from {credit}. This is a preview of how I sound — clear, natural, and expressive — ready to read your scripts, articles, and stories aloud in a smooth, lifelike voice.',
  es: 'Hola, soy {name} de {credit}. Esta es una muestra de mi voz — clara, natural y expresiva — lista para leer en voz alta tus guiones, artículos e historias con un tono fluido y realista.',
  fr: 'Bonjour, je suis {name} de {credit}. Voici un aperçu de ma voix — claire, naturelle et expressive — prête à lire à voix haute vos scripts, articles et histoires avec fluidité et réalisme.',
  de: 'Hallo, ich bin {name} von {credit}. Dies ist eine Hörprobe meiner Stimme — klar, natürlich und ausdrucksstark — bereit, Ihre Skripte, Artikel und Geschichten flüssig und lebensecht vorzulesen.',
  it: "Ciao, sono {name} di {credit}. Questa è un'anteprima della mia voce — chiara, naturale ed espressiva — pronta a leggere ad alta voce i tuoi copioni, articoli e racconti con un tono fluido e realistico.",
  pt: 'Olá, eu sou {name} de {credit}. Esta é uma prévia da minha voz — clara, natural e expressiva — pronta para ler em voz alta os seus roteiros, artigos e histórias com um tom suave e realista.',
  nl: 'Hallo, ik ben {name} van {credit}. Dit is een voorproefje van hoe ik klink — helder, natuurlijk en expressief — klaar om je scripts, artikelen en verhalen voor te lezen met een vloeiende, levensechte stem.',
  ru: 'Здравствуйте, я {name} из {credit}. Послушайте, как звучит мой голос — чётко, естественно и выразительно. Он готов прочитать вслух ваши сценарии, статьи и истории плавно и живо.',
  pl: 'Cześć, jestem {name} z {credit}. Tak brzmi mój głos — wyraźnie, naturalnie i ekspresyjnie — gotowy, by płynnie i realistycznie czytać na głos Twoje scenariusze, artykuły i opowiadania.',
  tr: 'Merhaba, ben {name}; {credit} ailesindenim. Bu, sesimin bir ön dinlemesi: net, doğal ve etkileyici. Senaryolarınızı, makalelerinizi ve hikâyelerinizi akıcı ve gerçekçi bir sesle okumaya hazırım.',
  ar: 'مرحبًا، أنا {name}، صوت {credit}. هذه معاينة لصوتي — واضح وطبيعي ومعبّر — جاهز لقراءة نصوصك ومقالاتك وقصصك بصوت عالٍ وبأسلوب سلس وواقعي.',
  fa: 'سلام، من {name} از {credit} هستم. این پیش‌نمایشی از صدای من است — واضح، طبیعی و رسا — آماده برای خواندن فیلمنامه‌ها، مقاله‌ها و داستان‌های شما با صدایی روان و طبیعی.',
  ur: 'ہیلو، میں {credit} سے {name} ہوں۔ یہ میری آواز کا ایک نمونہ ہے — صاف، فطری اور پُرتاثیر — آپ کے اسکرپٹ، مضامین اور کہانیاں رواں اور جاندار آواز میں پڑھنے کے لیے تیار۔',
  hi: 'नमस्ते, मैं {credit} से {name} हूँ। यह मेरी आवाज़ का एक नमूना है — साफ़, स्वाभाविक और भावपूर्ण — आपकी स्क्रिप्ट, लेख और कहानियाँ सहज और जीवंत आवाज़ में पढ़कर सुनाने के लिए तैयार।',
  bn: 'নমস্কার, আমি {credit} থেকে {name}। এটি আমার কণ্ঠের একটি নমুনা — স্পষ্ট, স্বাভাবিক ও অভিব্যক্তিপূর্ণ — আপনার স্ক্রিপ্ট, প্রবন্ধ ও গল্প সাবলীল ও প্রাণবন্ত কণ্ঠে পড়ে শোনাতে প্রস্তুত।',
  zh: '你好，我是来自{credit}的{name}。这是我的声音预览——清晰、自然、富有表现力——随时准备用流畅逼真的声音为你朗读脚本、文章和故事。',
  ja: 'こんにちは、{credit}の{name}です。これは私の声のプレビューです。クリアで自然、そして表現豊かな声で、あなたの台本や記事、物語をなめらかに、生き生きと読み上げます。',
  ko: '안녕하세요, {credit}의 {name}입니다. 제 목소리를 미리 들어 보세요. 맑고 자연스럽고 표현력 있는 목소리로 여러분의 대본, 기사, 이야기를 부드럽고 생생하게 읽어 드릴게요.',
  id: 'Halo, saya {name} dari {credit}. Ini adalah pratinjau suara saya — jernih, alami, dan ekspresif — siap membacakan naskah, artikel, dan cerita Anda dengan suara yang lancar dan hidup.',
  vi: 'Xin chào, tôi là {name} đến từ {credit}. Đây là bản nghe thử giọng của tôi — rõ ràng, tự nhiên và giàu cảm xúc — sẵn sàng đọc to kịch bản, bài viết và câu chuyện của bạn bằng một giọng nói mượt mà, chân thực.',
  th: 'สวัสดี ฉันชื่อ {name} จาก {credit} นี่คือตัวอย่างเสียงของฉัน ชัดเจน เป็นธรรมชาติ และเปี่ยมด้วยอารมณ์ พร้อมอ่านสคริปต์ บทความ และเรื่องราวของคุณด้วยเสียงที่ลื่นไหลและสมจริง',
  af: "Hallo, ek is {name} van {credit}. Dit is 'n voorsmakie van hoe ek klink — helder, natuurlik en ekspressief — gereed om jou skrifte, artikels en stories hardop voor te lees in 'n gladde, lewensegte stem.",
  am: 'ሰላም፣ እኔ ከ{credit} {name} ነኝ። ይህ የድምፄ ቅድመ ማሳያ ነው — ግልጽ፣ ተፈጥሯዊ እና ስሜት ገላጭ — ጽሑፎችዎን፣ መጣጥፎችዎን እና ታሪኮችዎን በለሰለሰ እና ሕያው ድምፅ ጮክ ብዬ ለማንበብ ዝግጁ ነኝ።',
  az: 'Salam, mən {credit} şirkətindən {name}. Bu, səsimin qısa nümunəsidir — aydın, təbii və ifadəli — ssenarilərinizi, məqalələrinizi və hekayələrinizi axıcı, canlı səslə oxumağa hazıram.',
  bg: 'Здравейте, аз съм {name} от {credit}. Ето как звучи гласът ми — ясно, естествено и изразително. Готов е да прочете на глас вашите сценарии, статии и истории плавно и реалистично.',
  bs: 'Zdravo, ja sam {name} iz kuće {credit}. Ovo je pregled mog glasa — jasan, prirodan i izražajan — spreman da naglas čita vaše scenarije, članke i priče tečnim, životnim glasom.',
  ca: 'Hola, sóc {name} de {credit}. Aquesta és una mostra de la meva veu — clara, natural i expressiva — a punt per llegir en veu alta els teus guions, articles i històries amb un to fluid i realista.',
  cs: 'Dobrý den, jsem {name} od společnosti {credit}. Takto zní můj hlas — jasně, přirozeně a výrazně — připravený předčítat vaše scénáře, články a příběhy plynule a jako živý.',
  cy: "Helo, {name} ydw i o {credit}. Dyma ragflas o sut dw i'n swnio — yn glir, yn naturiol ac yn llawn mynegiant — yn barod i ddarllen eich sgriptiau, erthyglau a straeon yn uchel mewn llais llyfn a bywiog.",
  da: 'Hej, jeg er {name} fra {credit}. Her er en smagsprøve på, hvordan jeg lyder — klar, naturlig og udtryksfuld — klar til at læse dine manuskripter, artikler og historier højt med en flydende, livagtig stemme.',
  el: 'Γεια σας, είμαι {name} από {credit}. Αυτή είναι μια πρόγευση της φωνής μου — καθαρή, φυσική και εκφραστική — έτοιμη να διαβάσει δυνατά τα σενάρια, τα άρθρα και τις ιστορίες σας με ομαλή, ζωντανή φωνή.',
  et: 'Tere, mina olen {name} ettevõttest {credit}. See on eelvaade minu häälest — selge, loomulik ja väljendusrikas — valmis teie stsenaariume, artikleid ja lugusid sujuva ning elutruu häälega ette lugema.',
  fi: 'Hei, olen {name} yritykseltä {credit}. Tämä on esimakua äänestäni — selkeä, luonnollinen ja ilmeikäs — valmiina lukemaan käsikirjoituksesi, artikkelisi ja tarinasi ääneen sujuvalla, elävällä äänellä.',
  fil: 'Kumusta, ako si {name} mula sa {credit}. Ito ay isang pasilip sa aking boses — malinaw, natural, at puno ng damdamin — handang basahin nang malakas ang iyong mga script, artikulo, at kuwento sa isang makinis at parang totoong boses.',
  ga: "Dia duit, is mise {name} ó {credit}. Seo blaiseadh de mo ghuth — soiléir, nádúrtha agus léiritheach — réidh chun do scripteanna, d'ailt agus do scéalta a léamh os ard i nguth réidh beoga.",
  gl: 'Ola, son {name} de {credit}. Esta é unha mostra da miña voz — clara, natural e expresiva — lista para ler en voz alta os teus guións, artigos e historias cun ton fluído e realista.',
  gu: 'નમસ્તે, હું {credit} તરફથી {name} છું. આ મારા અવાજનું પૂર્વાવલોકન છે — સ્પષ્ટ, સ્વાભાવિક અને અભિવ્યક્ત — તમારી સ્ક્રિપ્ટ, લેખો અને વાર્તાઓ સરળ અને જીવંત અવાજમાં મોટેથી વાંચવા માટે તૈયાર.',
  he: 'שלום, אני {name}, הקול של {credit}. זוהי הדגמה של הקול שלי — צלול, טבעי ומלא הבעה — מוכן להקריא בקול את התסריטים, המאמרים והסיפורים שלך בקול זורם ומציאותי.',
  hr: 'Bok, ja sam {name} iz tvrtke {credit}. Ovo je pregled mog glasa — jasan, prirodan i izražajan — spreman naglas čitati vaše scenarije, članke i priče tečnim, životnim glasom.',
  hu: 'Helló, {name} vagyok, a {credit} hangja. Ez egy kis ízelítő abból, hogyan szólok — tisztán, természetesen és kifejezően —, készen arra, hogy gördülékeny, élethű hangon felolvassam a forgatókönyveidet, cikkeidet és történeteidet.',
  is: 'Halló, ég er {name} frá {credit}. Þetta er sýnishorn af því hvernig ég hljóma — skýrt, eðlilega og svipmikið — tilbúin rödd til að lesa handritin þín, greinar og sögur upphátt á mjúkan og lifandi hátt.',
  iu: 'ᐊᐃ, ᐅᕙᖓ {name}, {credit}. ᐅᓇ ᓂᐱᒐ ᓈᓚᒃᑲᓐᓂᐊᕐᓗᒍ — ᓇᓗᓇᐃᖅᓯᒪᔪᖅ, ᐃᓱᒪᓐᓇᕈᓐᓇᖅᑐᖅ, ᐃᒃᐱᒍᓱᑦᑐᖅ — ᐅᖃᓕᒫᕈᓐᓇᖅᑐᖓ ᓂᐱᓕᒃᑯᑦ ᐊᓪᓚᒍᑎᑦᑎᓐᓂᒃ, ᐱᐅᓯᒐᑦᑎᓐᓂᒃ ᐊᒻᒪ ᐅᓂᒃᑳᑦᑎᓐᓂᒃ ᓂᐱᖃᖅᖢᖓ ᐃᓗᓕᖅᑐᒥᒃ ᐃᓅᓯᓕᒃᒥᒃ.',
  jv: 'Halo, aku {name} saka {credit}. Iki pratinjau swaraku — cetha, alami, lan ekspresif — siap maca naskah, artikel, lan critamu kanthi swara sing lancar lan kaya urip.',
  ka: 'გამარჯობა, მე ვარ {name}, {credit}. ეს არის ჩემი ხმის ნიმუში — მკაფიო, ბუნებრივი და ექსპრესიული — მზადაა ხმამაღლა წაიკითხოს თქვენი სცენარები, სტატიები და ისტორიები გლუვი, ცოცხალი ხმით.',
  kk: 'Сәлеметсіз бе, мен — {name}, {credit}. Бұл менің дауысымның үлгісі — анық, табиғи әрі мәнерлі — сценарийлеріңізді, мақалаларыңызды және әңгімелеріңізді жатық, шынайы дауыспен дауыстап оқып беруге дайынмын.',
  km: 'សួស្តី ខ្ញុំឈ្មោះ {name} មកពី {credit}។ នេះជាការស្តាប់សាកល្បងសំឡេងរបស់ខ្ញុំ — ច្បាស់ ធម្មជាតិ និងពោរពេញដោយអារម្មណ៍ — ត្រៀមខ្លួនអានស្គ្រីប អត្ថបទ និងរឿងរ៉ាវរបស់អ្នកឱ្យឮ ដោយសំឡេងរលូន និងដូចមនុស្សពិត។',
  kn: 'ನಮಸ್ಕಾರ, ನಾನು {credit} ನಿಂದ {name}. ಇದು ನನ್ನ ಧ್ವನಿಯ ಮುನ್ನೋಟ — ಸ್ಪಷ್ಟ, ಸಹಜ ಮತ್ತು ಭಾವಪೂರ್ಣ — ನಿಮ್ಮ ಸ್ಕ್ರಿಪ್ಟ್‌ಗಳು, ಲೇಖನಗಳು ಮತ್ತು ಕಥೆಗಳನ್ನು ಸರಾಗವಾದ, ಜೀವಂತ ಧ್ವನಿಯಲ್ಲಿ ಗಟ್ಟಿಯಾಗಿ ಓದಲು ಸಿದ್ಧ.',
  lo: 'ສະບາຍດີ, ຂ້ອຍແມ່ນ {name} ຈາກ {credit}. ນີ້ແມ່ນຕົວຢ່າງສຽງຂອງຂ້ອຍ — ຊັດເຈນ, ເປັນທຳມະຊາດ ແລະ ມີອາລົມ — ພ້ອມອ່ານບົດ, ບົດຄວາມ ແລະ ເລື່ອງລາວຂອງເຈົ້າດ້ວຍສຽງທີ່ລື່ນໄຫຼ ແລະ ເໝືອນຈິງ.',
  lt: 'Sveiki, aš esu {name} iš {credit}. Taip skamba mano balsas — aiškiai, natūraliai ir išraiškingai — pasiruošęs garsiai perskaityti jūsų scenarijus, straipsnius ir istorijas sklandžiu, gyvu balsu.',
  lv: 'Sveiki, es esmu {name} no {credit}. Šis ir mana balss paraugs — skaidra, dabiska un izteiksmīga —, gatava skaļi nolasīt jūsu scenārijus, rakstus un stāstus plūstošā, dzīvā balsī.',
  mk: 'Здраво, јас сум {name} од {credit}. Ова е преглед на мојот глас — јасен, природен и изразен — подготвен гласно да ги чита вашите сценарија, статии и приказни со течен, жив глас.',
  ml: 'നമസ്കാരം, ഞാൻ {credit}-ൽ നിന്നുള്ള {name} ആണ്. ഇത് എന്റെ ശബ്ദത്തിന്റെ ഒരു പ്രിവ്യൂ ആണ് — വ്യക്തവും സ്വാഭാവികവും ഭാവപൂർണ്ണവും — നിങ്ങളുടെ സ്ക്രിപ്റ്റുകളും ലേഖനങ്ങളും കഥകളും സുഗമവും ജീവസ്സുറ്റതുമായ ശബ്ദത്തിൽ ഉറക്കെ വായിക്കാൻ തയ്യാർ.',
  mn: 'Сайн байна уу, би бол {credit}-ийн {name}. Энэ бол миний дуу хоолойн жишээ — тод, байгалийн, илэрхийлэлтэй — таны зохиол, нийтлэл, түүхийг жигд, амьд дуу хоолойгоор чангаар уншихад бэлэн.',
  mr: 'नमस्कार, मी {credit} कडून {name}. हे माझ्या आवाजाचे पूर्वावलोकन आहे — स्पष्ट, नैसर्गिक आणि भावपूर्ण — तुमच्या स्क्रिप्ट, लेख आणि कथा सहज, जिवंत आवाजात मोठ्याने वाचण्यासाठी तयार.',
  ms: 'Helo, saya {name} dari {credit}. Ini ialah pratonton suara saya — jelas, semula jadi dan ekspresif — sedia membacakan skrip, artikel dan cerita anda dengan suara yang lancar dan hidup.',
  mt: "Bongu, jien {name} minn {credit}. Dan huwa kampjun ta' kif ninstema' — ċar, naturali u espressiv — lest biex naqra b'leħen għoli l-iskripts, l-artikli u l-istejjer tiegħek b'leħen bla xkiel u ħaj.",
  my: 'မင်္ဂလာပါ၊ ကျွန်ုပ်က {credit} မှ {name} ဖြစ်ပါတယ်။ ဒါက ကျွန်ုပ်ရဲ့ အသံနမူနာပါ — ကြည်လင်၊ သဘာဝကျပြီး ခံစားချက်ပြည့်ဝပါတယ် — သင့်ရဲ့ ဇာတ်ညွှန်း၊ ဆောင်းပါးနဲ့ ဇာတ်လမ်းတွေကို ချောမွေ့ပြီး သက်ဝင်တဲ့ အသံနဲ့ ဖတ်ပြဖို့ အသင့်ပါ။',
  nb: 'Hei, jeg er {name} fra {credit}. Dette er en smakebit av hvordan jeg høres ut — klar, naturlig og uttrykksfull — klar til å lese manusene, artiklene og historiene dine høyt med en jevn, livaktig stemme.',
  ne: 'नमस्ते, म {credit} बाट {name} हुँ। यो मेरो आवाजको पूर्वावलोकन हो — स्पष्ट, स्वाभाविक र भावपूर्ण — तपाईंका स्क्रिप्ट, लेख र कथाहरू सहज र जीवन्त आवाजमा पढेर सुनाउन तयार।',
  ps: 'سلام، زه د {credit} څخه {name} یم. دا زما د غږ یوه بېلګه ده — روښانه، طبیعي او احساساتي — چمتو یم چې ستاسو سکریپټونه، مقالې او کیسې په روان او ژوندي غږ ولولم.',
  ro: 'Bună, sunt {name} de la {credit}. Aceasta este o mostră a vocii mele — clară, naturală și expresivă — gata să vă citească cu voce tare scenariile, articolele și poveștile, cu un ton fluent și realist.',
  si: 'ආයුබෝවන්, මම {credit} හි {name}. මෙය මගේ හඬේ පෙරදසුනකි — පැහැදිලි, ස්වාභාවික සහ හැඟීම්බර — ඔබේ පිටපත්, ලිපි සහ කතා සුමට, සජීවී හඬකින් හඬ නගා කියවීමට සූදානම්.',
  sk: 'Dobrý deň, som {name} od spoločnosti {credit}. Takto znie môj hlas — jasne, prirodzene a výrazne — pripravený nahlas čítať vaše scenáre, články a príbehy plynulo a ako živý.',
  sl: 'Pozdravljeni, sem {name} iz podjetja {credit}. Tako zveni moj glas — jasno, naravno in izrazno — pripravljen, da na glas prebere vaše scenarije, članke in zgodbe z gladkim, živim glasom.',
  so: 'Salaan, waxaan ahay {name} oo ka socda {credit}. Kani waa muunad codkayga ah — cad, dabiici ah oo dareen leh — diyaar u ah inuu kor ugu akhriyo qoraalladaada, maqaaladaada iyo sheekooyinkaaga cod siman oo nool.',
  sq: 'Përshëndetje, jam {name} nga {credit}. Ky është një shembull i zërit tim — i qartë, i natyrshëm dhe shprehës — gati për të lexuar me zë të lartë skenarët, artikujt dhe tregimet tuaja me një zë të rrjedhshëm dhe të gjallë.',
  sr: 'Здраво, ја сам {name} из куће {credit}. Ово је преглед мог гласа — јасан, природан и изражајан — спреман да наглас чита ваше сценарије, чланке и приче течним, живим гласом.',
  su: 'Wilujeng, abdi {name} ti {credit}. Ieu mangrupa conto sora abdi — jelas, alami, tur ekspresif — siap maca naskah, artikel, jeung carita anjeun ku sora anu lancar tur hirup.',
  sv: 'Hej, jag är {name} från {credit}. Det här är ett smakprov på hur jag låter — klar, naturlig och uttrycksfull — redo att läsa upp dina manus, artiklar och berättelser med en mjuk, verklighetstrogen röst.',
  sw: 'Habari, mimi ni {name} kutoka {credit}. Huu ni mfano wa jinsi sauti yangu ilivyo — wazi, ya asili na yenye hisia — tayari kusoma kwa sauti hati, makala na hadithi zako kwa sauti laini na halisi.',
  ta: 'வணக்கம், நான் {credit} வழங்கும் {name}. இது என் குரலின் முன்னோட்டம் — தெளிவான, இயல்பான, உணர்ச்சிமிக்க குரல் — உங்கள் ஸ்கிரிப்டுகள், கட்டுரைகள் மற்றும் கதைகளைச் சீரான, உயிரோட்டமுள்ள குரலில் உரக்க வாசிக்கத் தயார்.',
  te: 'నమస్కారం, నేను {credit} నుండి {name}. ఇది నా స్వరానికి ఒక ప్రివ్యూ — స్పష్టంగా, సహజంగా, భావయుక్తంగా — మీ స్క్రిప్ట్‌లు, వ్యాసాలు, కథలను సాఫీగా, సజీవమైన స్వరంతో బిగ్గరగా చదవడానికి సిద్ధంగా ఉన్నాను.',
  uk: 'Вітаю, я {name} з {credit}. Ось як звучить мій голос — чітко, природно й виразно. Він готовий читати вголос ваші сценарії, статті та історії плавно й живо.',
  uz: 'Salom, men {name}, {credit} jamoasidanman. Bu mening ovozim namunasi — aniq, tabiiy va ifodali — ssenariylaringiz, maqolalaringiz va hikoyalaringizni ravon, jonli ovozda ovoz chiqarib o‘qib berishga tayyorman.',
  zu: 'Sawubona, ngingu-{name} ovela ku-{credit}. Lesi yisibonelo sendlela engizwakala ngayo — ngicacile, ngingokwemvelo futhi ngiyaveza imizwa — ngilungele ukufunda ngokuzwakalayo imibhalo yakho, ama-athikili nezindaba ngezwi elishelelayo nelisemvelo.',
};

function fill(template: string, name: string, credit: string): string {
  // A function replacement keeps "$" in a name or credit literal.
  return template.replace(/\{(name|credit)\}/g, (_m, slot: string) => (slot === 'name' ? name : credit));
}

/** The sentence a voice speaks in its preview, in its own language. */
export function sampleSentence(voice: Pick<VoiceEntry, 'shortName' | 'locale'>): string {
  const key = languageCode(voice.locale).toLowerCase();
  const credit = Object.hasOwn(CREDITS, key) ? CREDITS[key] : CREDIT;
  const template = Object.hasOwn(SENTENCES, key) ? SENTENCES[key] : SENTENCES.en;
  return fill(template, displayName(voice.shortName), credit);
}
